/*
 * Checks a physics world through its public calls: what rays hit, which trigger contacts a step
 * reports, how debris bodies land, sleep and react to a blast, how ids and bad input are handled,
 * and whether frames allocate. One fixture gives a test its own fresh world; the test adds
 * colliders tagged with a user number, changes them through the returned ids, steps time and
 * compares what comes back. Larger groups feed a table of named cases to a derived fixture, with a
 * print function that spells out the geometry of a failing case. The allocation tests share a
 * global counter and Bullet's process-wide allocation hook, so they warm up first, then install
 * the hook, and put the default back before checking.
 */
#include "platform/physics/PhysicsWorld.hpp"

#include "tests/support/AllocationScope.hpp"
#include "tests/support/CaseName.hpp"

#include <LinearMath/btAlignedAllocator.h>

#include <glm/gtc/constants.hpp>
#include <glm/gtc/quaternion.hpp>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace {

using hr::ColliderShape;
using hr::ContactPhase;
using hr::PhysicsId;
using hr::RayHit;
using hr::ShapeKind;
using hr::TriggerContact;

// glm's quaternion constructor takes w first, so this is no rotation; with the 1 in another place
// it would be a half turn.
const glm::quat kIdentity{1.f, 0.f, 0.f, 0.f};
// Fifty steps make one second, which is how the step counts below turn into times: 150 steps are 3
// s and 500 are 10 s.
constexpr float kDt = 0.02f;
// Bounds the error of hit distances that are known exactly from the geometry, such as 9.5 for a
// unit box centred 10 away.
constexpr float kRayTolerance = 1e-4f;

// A positive angle carries +Z towards +X and +X towards -Z, so 90 degrees lays a box that is long
// in X along Z, and -90 degrees carries a centre offset in +X over to +Z.
glm::quat aroundY(float degrees) {
    return glm::angleAxis(glm::radians(degrees), glm::vec3(0.f, 1.f, 0.f));
}
// A positive angle carries +Y towards +Z, so 90 degrees lays an upright capsule along Z.
glm::quat aroundX(float degrees) {
    return glm::angleAxis(glm::radians(degrees), glm::vec3(1.f, 0.f, 0.f));
}

// The size is the full edge length, not the half extent: a box of size 1 at z 10 has its near face
// at 9.5. The centre is an offset in the shape's own frame, so the collider's scale and rotation
// act on it too.
ColliderShape boxShape(glm::vec3 size, glm::vec3 center = glm::vec3(0.f)) {
    ColliderShape shape{ShapeKind::Box};
    shape.size = size;
    shape.center = center;
    return shape;
}
ColliderShape sphereShape(float radius) {
    ColliderShape shape{ShapeKind::Sphere};
    shape.radius = radius;
    return shape;
}
// The height is measured from tip to tip with both round caps included: radius 0.5 and height 2
// leave a straight part of 1 between cap centres at -0.5 and +0.5.
ColliderShape capsuleShape(float radius, float height) {
    ColliderShape shape{ShapeKind::Capsule};
    shape.radius = radius;
    shape.height = height;
    return shape;
}

// Gives a failed assertion a readable list such as "10-20 Enter; ". The order of the contacts is
// kept, which the sorting test relies on when it compares whole strings.
std::string describe(const std::vector<TriggerContact>& contacts) {
    std::string text;
    for (const TriggerContact& c : contacts)
        text += std::to_string(c.a) + "-" + std::to_string(c.b) +
                (c.phase == ContactPhase::Enter ? " Enter; " : " Stay; ");
    return text.empty() ? "none" : text;
}

// Inside this namespace the fixture's name hides the class under test, so the latter has to be
// written as hr::PhysicsWorld. gtest builds a new fixture for each test, so no collider, pair or
// slot carries over from one test to the next.
class PhysicsWorld : public ::testing::Test {
protected:
    // Adds an unrotated, unscaled box. The user number comes first because rays and contacts
    // identify colliders by it, while the returned id is needed only to change or remove the box
    // later.
    PhysicsId box(uint64_t userData, glm::vec3 position, glm::vec3 size = glm::vec3(1.f),
                  bool trigger = false, int layer = 0) {
        return world.addCollider(boxShape(size), position, kIdentity, glm::vec3(1.f), trigger, layer,
                                 userData);
    }
    // World steps append to the vector they are given, so a new one is used here and the result
    // holds this step's contacts alone.
    std::vector<TriggerContact> step() {
        std::vector<TriggerContact> contacts;
        world.step(kDt, contacts);
        return contacts;
    }
    // Returns the contacts of the last step only; those of the earlier steps are dropped, so an
    // empty result says nothing about them. A count of zero gives an empty list.
    std::vector<TriggerContact> steps(int count) {
        std::vector<TriggerContact> last;
        for (int i = 0; i < count; ++i)
            last = step();
        return last;
    }

    // Declared after the helpers that use it, which is fine within a class. It starts empty, so
    // the first collider a test adds takes the first slot.
    hr::PhysicsWorld world;
};

// --- Ray casts ---------------------------------------------------------------------------------------------

// For the cases' printouts; adding 0 turns -0 into 0.
void print(glm::vec3 v, std::ostream* os) {
    *os << "(" << v.x + 0.f << ", " << v.y + 0.f << ", " << v.z + 0.f << ")";
}
// Writes only the measures that count for the kind of shape, and the centre only when it is not
// zero, so the common cases stay short.
void print(const ColliderShape& shape, std::ostream* os) {
    switch (shape.kind) {
    case ShapeKind::Box:
        *os << "box ";
        print(shape.size, os);
        break;
    case ShapeKind::Sphere:
        *os << "sphere r " << shape.radius;
        break;
    case ShapeKind::Capsule:
        *os << "capsule r " << shape.radius << " h " << shape.height;
        break;
    }
    if (shape.center != glm::vec3(0.f)) {
        *os << " centred at ";
        print(shape.center, os);
    }
}

// One ray through the scene built by RaycastScene, with the answer it must give.
struct RayCase {
    const char* name;
    glm::vec3 origin;
    glm::vec3 direction;
    float maxDistance;
    // Holds the user number of the collider that must be hit; empty means the ray must find
    // nothing.
    std::optional<uint64_t> expectedUserData;
    // Read only when a hit is expected, so the cases without one leave it at 0.
    float expectedDistance;
};
// gtest finds this by argument-dependent lookup and uses it to print the parameter; without it a
// failure would show raw bytes.
void PrintTo(const RayCase& c, std::ostream* os) {
    *os << c.name << ": ray from ";
    print(c.origin, os);
    *os << " along ";
    print(c.direction, os);
    *os << " up to " << c.maxDistance;
    if (c.expectedUserData)
        *os << " hits " << *c.expectedUserData << " at " << c.expectedDistance;
    else
        *os << " hits nothing";
}

// Builds one scene that all the ray cases share in form, with lanes 5 apart in x. Unit boxes reach
// 0.5 to each side, so a ray straight along z meets only its own lane.
class RaycastScene : public PhysicsWorld, public ::testing::WithParamInterface<RayCase> {
protected:
    // No step is run after adding these, so the ray cases also require that new colliders can be
    // hit at once.
    void SetUp() override {
        // Lane x=0: two walls, the far one added first so insertion order cannot pick the winner.
        box(2, {0.f, 0.f, 20.f});
        // Its near face is at z 9.5, which gives the expected distance for a ray from the origin.
        // From z 30 looking back, the other wall's face at 20.5 is met first, also after 9.5.
        box(1, {0.f, 0.f, 10.f});
        // Lane x=5: a trigger volume in front of a wall.
        box(3, {5.f, 0.f, 6.f}, glm::vec3(1.f), true);
        // Stands behind the trigger, so a ray that wrongly passed through triggers would report 30
        // at 9.5 instead of 3 at 5.5.
        box(30, {5.f, 0.f, 10.f});
        // Lane x=-5: an ignore-raycast box in front of a wall.
        box(4, {-5.f, 0.f, 4.f}, glm::vec3(1.f), false, hr::PhysicsWorld::kIgnoreRaycastLayer);
        // The box in front would be met at 3.5; seeing this wall at 7.5 shows that the layer was
        // skipped.
        box(5, {-5.f, 0.f, 8.f});
        // Lane x=10: a debris piece in front of a wall.
        world.addDynamicBox(glm::vec3(0.5f), {10.f, 0.f, 4.f}, kIdentity, 1.f, 6);
        // The half extent of 0.5 puts the debris face at 3.5, while the wall behind it is the
        // expected hit at 7.5.
        box(7, {10.f, 0.f, 8.f});
    }
};

// Compares presence first, then identity and distance, so a missing hit stops the test before the
// optional is read.
TEST_P(RaycastScene, FindsNearestAcceptableHit) {
    const RayCase& c = GetParam();
    const std::optional<RayHit> hit = world.raycast(c.origin, c.direction, c.maxDistance);
    ASSERT_EQ(hit.has_value(), c.expectedUserData.has_value());
    // Both sides are known to agree by now, so no hit here means that none was expected and the
    // case has passed.
    if (!hit) return;
    EXPECT_EQ(hit->userData, *c.expectedUserData);
    // The distance is in world units whatever the length of the direction: a direction of (0, 0,
    // 4) must still give 9.5 and not a quarter of it.
    EXPECT_NEAR(hit->distance, c.expectedDistance, kRayTolerance);
}

INSTANTIATE_TEST_SUITE_P(
    PhysicsWorld, RaycastScene,
    ::testing::Values(RayCase{"NearestOfSeveral", {0.f, 0.f, 0.f}, {0.f, 0.f, 1.f}, 100.f, 1, 9.5f},
                      RayCase{"NearestFromBehind", {0.f, 0.f, 30.f}, {0.f, 0.f, -1.f}, 100.f, 2, 9.5f},
                      RayCase{"NothingThatWay", {0.f, 0.f, 0.f}, {0.f, 0.f, -1.f}, 100.f, std::nullopt, 0.f},
                      RayCase{"TriggerBlocks", {5.f, 0.f, 0.f}, {0.f, 0.f, 1.f}, 100.f, 3, 5.5f},
                      RayCase{"IgnoreLayerSeeThrough", {-5.f, 0.f, 0.f}, {0.f, 0.f, 1.f}, 100.f, 5, 7.5f},
                      RayCase{"DebrisSeeThrough", {10.f, 0.f, 0.f}, {0.f, 0.f, 1.f}, 100.f, 7, 7.5f},
                      RayCase{
                          "JustShortOfSurface", {0.f, 0.f, 0.f}, {0.f, 0.f, 1.f}, 9.49f, std::nullopt, 0.f},
                      RayCase{"ReachesExactlyToSurface", {0.f, 0.f, 0.f}, {0.f, 0.f, 1.f}, 9.5f, 1, 9.5f},
                      RayCase{"UnnormalisedDirection", {0.f, 0.f, 0.f}, {0.f, 0.f, 4.f}, 100.f, 1, 9.5f},
                      RayCase{"Diagonal", {0.f, 0.f, 0.f}, {0.6f, 0.f, 0.8f}, 100.f, 3, 4.5f / 0.6f},
                      RayCase{"ZeroDirection", {0.f, 0.f, 0.f}, {0.f, 0.f, 0.f}, 100.f, std::nullopt, 0.f},
                      RayCase{"ZeroDistance", {0.f, 0.f, 0.f}, {0.f, 0.f, 1.f}, 0.f, std::nullopt, 0.f}),
    hr::CaseName());

// The caster's own volume contains the origin: the ray must pass through it to the wall, and a ray from
// outside must still hit it where its scaled, rotated, offset surface is.
struct CasterCase {
    const char* name;
    ColliderShape shape;
    glm::quat rotation;
    glm::vec3 scale;
    glm::vec3 inside; // just inside the entry face, where Bullet alone reports a hit at distance 0;
                      // inside only once scale, rotation and centre offset are applied
    float frontFaceZ; // the caster's surface crossed by a +Z ray through `inside`
};
// Prints the rotation as an angle and axis only when there is one, since the identity has no
// meaningful axis.
void PrintTo(const CasterCase& c, std::ostream* os) {
    *os << c.name << ": ";
    print(c.shape, os);
    if (c.rotation != kIdentity) {
        *os << " turned " << glm::degrees(glm::angle(c.rotation)) << " about ";
        print(glm::axis(c.rotation), os);
    }
    *os << " scaled ";
    print(c.scale, os);
    *os << ", ray from ";
    print(c.inside, os);
    *os << ", front face at z " << c.frontFaceZ;
}

// Has no scene of its own because the caster differs from case to case; the test adds both
// colliders itself.
class RaycastFromInside : public PhysicsWorld, public ::testing::WithParamInterface<CasterCase> {};

// Casts the same line twice, once from within the caster and once from outside. Skipping the
// caster altogether would pass the first half, so the second is needed to show that its surface is
// still there.
TEST_P(RaycastFromInside, SkipsCasterButSeesBeyondIt) {
    const CasterCase& c = GetParam();
    // A wall 100 wide and high, so that rays starting off the axis, such as the one at y 2.7, meet
    // it too. Its near face is at z 29.5.
    box(1, {0.f, 0.f, 30.f}, {100.f, 100.f, 1.f});
    world.addCollider(c.shape, glm::vec3(0.f), c.rotation, c.scale, false, 0, 2);

    const std::optional<RayHit> fromInside = world.raycast(c.inside, {0.f, 0.f, 1.f}, 100.f);
    ASSERT_TRUE(fromInside);
    EXPECT_EQ(fromInside->userData, 1u);
    // The distance counts from the ray's origin and not from where it leaves the caster: from z
    // -0.49 it is 29.99.
    EXPECT_NEAR(fromInside->distance, 29.5f - c.inside.z, kRayTolerance);

    // Keeps x and y of the inner point, so both rays cross the surface at the same place, and
    // starts well in front of every caster in the table.
    const glm::vec3 outside{c.inside.x, c.inside.y, -10.f};
    const std::optional<RayHit> fromOutside = world.raycast(outside, {0.f, 0.f, 1.f}, 100.f);
    ASSERT_TRUE(fromOutside);
    EXPECT_EQ(fromOutside->userData, 2u);
    // From z -10 a face at -0.5 is 9.5 away. This catches a scale, rotation or centre offset that
    // was applied in the wrong order.
    EXPECT_NEAR(fromOutside->distance, c.frontFaceZ + 10.f, kRayTolerance);
}

// Scale comes before rotation and position: a centre at z 1 scaled by 2 moves to 2, and the half
// size grows to 1, so the face is at 1. A sphere takes its largest scale, 0.5 * 2 = 1. The tall
// capsule keeps radius 0.5 but is 6 high, with its upper cap centred at y 2.5; at y 2.7 the
// surface lies at z -sqrt(0.25 - 0.04). The wide capsule has radius 1 and height 2, which leaves
// no straight part, so it is a sphere.
INSTANTIATE_TEST_SUITE_P(
    PhysicsWorld, RaycastFromInside,
    ::testing::Values(
        CasterCase{"Box", boxShape(glm::vec3(1.f)), kIdentity, glm::vec3(1.f), {0.f, 0.f, -0.49f}, -0.5f},
        CasterCase{
            "BoxScaled", boxShape(glm::vec3(1.f)), kIdentity, {1.f, 1.f, 4.f}, {0.f, 0.f, -1.99f}, -2.f},
        CasterCase{"BoxNegativeScale",
                   boxShape(glm::vec3(1.f)),
                   kIdentity,
                   {1.f, 1.f, -4.f},
                   {0.f, 0.f, -1.99f},
                   -2.f},
        CasterCase{
            "BoxRotated", boxShape({4.f, 1.f, 1.f}), aroundY(90.f), glm::vec3(1.f), {0.f, 0.f, -1.99f}, -2.f},
        CasterCase{"BoxCentreOffsetScaled",
                   boxShape(glm::vec3(1.f), {0.f, 0.f, 1.f}),
                   kIdentity,
                   glm::vec3(2.f),
                   {0.f, 0.f, 1.01f},
                   1.f},
        CasterCase{"BoxCentreOffsetRotated",
                   boxShape(glm::vec3(1.f), {1.f, 0.f, 0.f}),
                   aroundY(-90.f),
                   glm::vec3(1.f),
                   {0.f, 0.f, 0.51f},
                   0.5f},
        CasterCase{"SphereScaled", sphereShape(0.5f), kIdentity, glm::vec3(3.f), {0.f, 0.f, -1.2f}, -1.5f},
        CasterCase{"SphereTakesLargestScale",
                   sphereShape(0.5f),
                   kIdentity,
                   {1.f, 2.f, 1.f},
                   {0.f, 0.f, -0.9f},
                   -1.f},
        CasterCase{"CapsuleRotated",
                   capsuleShape(0.5f, 2.f),
                   aroundX(90.f),
                   glm::vec3(1.f),
                   {0.f, 0.f, -0.9f},
                   -1.f},
        CasterCase{"CapsuleTallCap",
                   capsuleShape(0.5f, 2.f),
                   kIdentity,
                   {1.f, 3.f, 1.f},
                   {0.f, 2.7f, -0.3f},
                   -std::sqrt(0.25f - 0.04f)},
        CasterCase{"CapsuleWideIsSphere",
                   capsuleShape(0.5f, 2.f),
                   kIdentity,
                   {2.f, 1.f, 2.f},
                   {0.f, 0.f, -0.9f},
                   -1.f}),
    hr::CaseName());

// A scene load adds colliders by the hundred; the broadphase is reorganised a few steps later, and rays
// must find the same things before, during and after, including colliders added or moved since.
TEST_F(PhysicsWorld, RaysFindEveryColliderAcrossABatchLoad) {
    // Large enough to count as a batch, with boxes 3 apart along z so that the gaps between unit
    // boxes are clear.
    constexpr int kCount = 100;
    for (int i = 0; i < kCount; ++i)
        box(100 + i, {0.f, 0.f, 3.f * static_cast<float>(i)});
    // Sends one ray per box from the side, at x 5 towards -X, so no box can hide another. The user
    // number must match too, or a hit on a neighbour would pass for a find.
    auto allFound = [&] {
        for (int i = 0; i < kCount; ++i) {
            const auto hit = world.raycast({5.f, 0.f, 3.f * static_cast<float>(i)}, {-1.f, 0.f, 0.f}, 10.f);
            if (!hit || hit->userData != static_cast<uint64_t>(100 + i)) return false;
        }
        return true;
    };
    // The check comes before the step, so it covers the state before any step and after one, two
    // and three of them.
    for (int s = 0; s < 4; ++s) {
        EXPECT_TRUE(allFound()) << "after " << s << " steps";
        step();
    }
    // Added after the batch has been through four steps, so it joins a broadphase that has already
    // had the chance to reorganise.
    const PhysicsId late = box(7, {0.f, 0.f, -10.f});
    step();
    // Moved after a step of its own, out of the place where it was first filed, so stale bounds
    // would lose it.
    world.setColliderTransform(late, {0.f, 0.f, -20.f}, kIdentity, glm::vec3(1.f));
    steps(3);
    EXPECT_TRUE(allFound());
    // Looks at the new place only; a box left behind at z -10 would make this ray miss.
    const auto hit = world.raycast({5.f, 0.f, -20.f}, {-1.f, 0.f, 0.f}, 10.f);
    ASSERT_TRUE(hit);
    EXPECT_EQ(hit->userData, 7u);
}

// The far wall serves as the witness: it is seen exactly while the near one is off. No step runs
// in between, so switching must take effect on rays at once.
TEST_F(PhysicsWorld, RaycastIgnoresDisabledColliderUntilReEnabled) {
    const PhysicsId nearWall = box(1, {0.f, 0.f, 10.f});
    box(2, {0.f, 0.f, 20.f});
    world.setColliderEnabled(nearWall, false);
    std::optional<RayHit> hit = world.raycast(glm::vec3(0.f), {0.f, 0.f, 1.f}, 100.f);
    ASSERT_TRUE(hit);
    EXPECT_EQ(hit->userData, 2u);

    // Turning it back on uses the same id, so disabling keeps the collider and its slot.
    world.setColliderEnabled(nearWall, true);
    hit = world.raycast(glm::vec3(0.f), {0.f, 0.f, 1.f}, 100.f);
    ASSERT_TRUE(hit);
    EXPECT_EQ(hit->userData, 1u);
}

TEST_F(PhysicsWorld, RaycastFollowsMovedAndRescaledCollider) {
    const PhysicsId wall = box(1, {0.f, 0.f, 10.f});
    // A scale of 3 makes the half depth 1.5, so the near face is at 5 - 1.5 = 3.5. Taking over
    // only the position would give 4.5.
    world.setColliderTransform(wall, {0.f, 0.f, 5.f}, kIdentity, {1.f, 1.f, 3.f});
    std::optional<RayHit> hit = world.raycast(glm::vec3(0.f), {0.f, 0.f, 1.f}, 100.f);
    ASSERT_TRUE(hit);
    EXPECT_NEAR(hit->distance, 3.5f, kRayTolerance);

    // Moved while disabled: it comes back where it was last put.
    world.setColliderEnabled(wall, false);
    // Also sets the scale back to 1, so both the position and the scale stored while disabled must
    // be used: 8 - 0.5 = 7.5. With the old scale the answer would be 6.5.
    world.setColliderTransform(wall, {0.f, 0.f, 8.f}, kIdentity, glm::vec3(1.f));
    world.setColliderEnabled(wall, true);
    hit = world.raycast(glm::vec3(0.f), {0.f, 0.f, 1.f}, 100.f);
    ASSERT_TRUE(hit);
    EXPECT_NEAR(hit->distance, 7.5f, kRayTolerance);
}

// --- Trigger contacts --------------------------------------------------------------------------------------

TEST_F(PhysicsWorld, EnterOnceThenStayEveryStep) {
    // The trigger reaches from -1 to 1 and the solid from 0 to 1 in x, a deep overlap that no
    // margin can call into question.
    box(10, glm::vec3(0.f), glm::vec3(2.f), true);
    box(20, {0.5f, 0.f, 0.f});
    std::vector<TriggerContact> contacts = step();
    ASSERT_EQ(contacts.size(), 1u) << describe(contacts);
    // The trigger was added first and so has the lower slot, which puts its user number in a.
    EXPECT_EQ(contacts[0].a, 10u);
    EXPECT_EQ(contacts[0].b, 20u);
    EXPECT_EQ(contacts[0].phase, ContactPhase::Enter);
    // Nothing moves here, so this also shows that a pair at rest goes on being reported instead of
    // fading out.
    for (int i = 0; i < 5; ++i) {
        contacts = step();
        ASSERT_EQ(contacts.size(), 1u) << "step " << i << ": " << describe(contacts);
        EXPECT_EQ(contacts[0].phase, ContactPhase::Stay);
    }
}

// Fixes the contract that the caller clears the vector. Code that keeps one vector across frames
// has to empty it before each step or it will see old contacts again.
TEST_F(PhysicsWorld, StepAppendsWithoutClearing) {
    box(10, glm::vec3(0.f), glm::vec3(2.f), true);
    box(20, glm::vec3(0.f));
    // Passed to both steps without a clear in between, so the Enter of the first must still be at
    // the front after the second.
    std::vector<TriggerContact> contacts;
    world.step(kDt, contacts);
    world.step(kDt, contacts);
    ASSERT_EQ(contacts.size(), 2u) << describe(contacts);
    EXPECT_EQ(contacts[0].phase, ContactPhase::Enter);
    EXPECT_EQ(contacts[1].phase, ContactPhase::Stay);
}

// Two unscaled, unrotated volumes, the first at the origin, and whether they must report a
// contact.
struct PairCase {
    const char* name;
    ColliderShape first;
    bool firstTrigger;
    ColliderShape second;
    bool secondTrigger;
    glm::vec3 secondPosition;
    bool expectContact;
};
void PrintTo(const PairCase& c, std::ostream* os) {
    *os << c.name << ": " << (c.firstTrigger ? "trigger " : "solid ");
    print(c.first, os);
    *os << " and " << (c.secondTrigger ? "trigger " : "solid ");
    print(c.second, os);
    *os << " at ";
    print(c.secondPosition, os);
    *os << (c.expectContact ? ", contact" : ", no contact");
}

class TriggerPairs : public PhysicsWorld, public ::testing::WithParamInterface<PairCase> {};

// The near misses follow from distances to an edge or a corner. A sphere of radius 1 at (1.71,
// 1.71, 0) is 0.71 * sqrt(2) = 1.004 from the edge of a box of half size 1, though its bounds
// reach in to 0.71. One of radius 0.5 at 1.35 on all axes is 0.35 * sqrt(3) = 0.606 from the
// corner. The sphere near the capsule's cap is sqrt(0.65² + 0.85²) = 1.07 from the cap's centre,
// and the radii add up to 1.
TEST_P(TriggerPairs, ReportsOnlyOverlappingVolumesWithATrigger) {
    const PairCase& c = GetParam();
    world.addCollider(c.first, glm::vec3(0.f), kIdentity, glm::vec3(1.f), c.firstTrigger, 0, 1);
    world.addCollider(c.second, c.secondPosition, kIdentity, glm::vec3(1.f), c.secondTrigger, 0, 2);
    const std::vector<TriggerContact> contacts = step();
    if (c.expectContact) {
        // Stops the test when the list is empty, so reading the first contact below cannot run
        // past its end.
        ASSERT_EQ(contacts.size(), 1u) << describe(contacts);
        EXPECT_EQ(contacts[0].phase, ContactPhase::Enter);
    } else {
        EXPECT_TRUE(contacts.empty()) << describe(contacts);
    }
}

// Near misses sit where the bounding boxes overlap but the volumes do not, so only a real narrowphase test
// tells them apart.
INSTANTIATE_TEST_SUITE_P(
    PhysicsWorld, TriggerPairs,
    ::testing::Values(
        PairCase{"TriggerAndSolid",
                 boxShape(glm::vec3(2.f)),
                 true,
                 boxShape(glm::vec3(1.f)),
                 false,
                 {1.2f, 0.f, 0.f},
                 true},
        PairCase{"SolidAndTrigger",
                 boxShape(glm::vec3(1.f)),
                 false,
                 boxShape(glm::vec3(2.f)),
                 true,
                 {1.2f, 0.f, 0.f},
                 true},
        PairCase{"TwoTriggers", sphereShape(1.f), true, sphereShape(1.f), true, {1.5f, 0.f, 0.f}, true},
        PairCase{"TwoSolids",
                 boxShape(glm::vec3(2.f)),
                 false,
                 boxShape(glm::vec3(2.f)),
                 false,
                 {0.5f, 0.f, 0.f},
                 false},
        PairCase{"SphereInsideBigBox",
                 boxShape(glm::vec3(10.f)),
                 true,
                 sphereShape(0.5f),
                 false,
                 {1.f, 1.f, 1.f},
                 true},
        PairCase{"SphereAlmostTouchingBoxEdge",
                 boxShape(glm::vec3(2.f)),
                 true,
                 sphereShape(1.f),
                 false,
                 {1.71f, 1.71f, 0.f},
                 false},
        PairCase{"CapsuleAlmostTouchingBoxEdge",
                 boxShape(glm::vec3(2.f)),
                 true,
                 capsuleShape(0.5f, 2.f),
                 false,
                 {1.36f, 0.f, 1.36f},
                 false},
        PairCase{"SphereNearBoxCorner",
                 boxShape(glm::vec3(2.f)),
                 true,
                 sphereShape(0.5f),
                 false,
                 {1.35f, 1.35f, 1.35f},
                 false},
        PairCase{"CapsuleTouchesBox",
                 boxShape(glm::vec3(2.f)),
                 true,
                 capsuleShape(0.5f, 2.f),
                 false,
                 {1.4f, 0.f, 0.f},
                 true},
        PairCase{"CapsuleNearBoxCorner",
                 boxShape(glm::vec3(2.f)),
                 true,
                 capsuleShape(0.5f, 2.f),
                 false,
                 {1.35f, 1.85f, 1.35f},
                 false},
        PairCase{"SphereTouchesCapsule",
                 capsuleShape(0.5f, 2.f),
                 true,
                 sphereShape(0.5f),
                 false,
                 {0.f, 1.3f, 0.f},
                 true},
        PairCase{"SphereNearCapsuleCap",
                 capsuleShape(0.5f, 2.f),
                 true,
                 sphereShape(0.5f),
                 false,
                 {0.65f, 1.35f, 0.f},
                 false}),
    hr::CaseName());

// A positive angle carries +X towards +Y. Turned by 45 degrees, a box of half size 1 points an
// edge along X at a distance of sqrt(2).
glm::quat aroundZ(float degrees) {
    return glm::angleAxis(glm::radians(degrees), glm::vec3(0.f, 0.f, 1.f));
}

// A solid placed with a rotation and a scale next to a trigger at the origin (itself possibly turned).
struct PlacedPairCase {
    const char* name;
    // Stands at the origin with scale 1; the solid is the one that is moved and scaled.
    ColliderShape trigger;
    glm::quat triggerRotation;
    ColliderShape solid;
    glm::vec3 position;
    glm::quat rotation;
    glm::vec3 scale;
    bool expectContact;
};
void PrintTo(const PlacedPairCase& c, std::ostream* os) {
    *os << c.name << ": trigger ";
    print(c.trigger, os);
    *os << " and solid ";
    print(c.solid, os);
    *os << " scaled ";
    print(c.scale, os);
    *os << " at ";
    print(c.position, os);
    *os << (c.expectContact ? ", contact" : ", no contact");
}

class PlacedTriggerPairs : public PhysicsWorld, public ::testing::WithParamInterface<PlacedPairCase> {};

// Checks the number of contacts and not the phase, since the question here is only where touching
// begins.
TEST_P(PlacedTriggerPairs, TouchingCountsAndAHairApartDoesNot) {
    const PlacedPairCase& c = GetParam();
    world.addCollider(c.trigger, glm::vec3(0.f), c.triggerRotation, glm::vec3(1.f), true, 0, 1);
    world.addCollider(c.solid, c.position, c.rotation, c.scale, false, 0, 2);
    const std::vector<TriggerContact> contacts = step();
    EXPECT_EQ(contacts.size(), c.expectContact ? 1u : 0u) << describe(contacts);
}

// Each pair a centimetre inside and a centimetre outside of touching. Box edges and corners are rounded by
// Bullet's 4 cm margin against spheres and capsules (so a sphere a centimetre inside the sharp corner is
// still apart), while two boxes meet as sharp boxes.
const float kRoot2 = std::sqrt(2.f);
// Moving by d / kRoot3 on all three axes moves d along the diagonal, which turns a distance from a
// box corner into a position.
const float kRoot3 = std::sqrt(3.f);
// Serves both as the neutral scale and as the size of a unit box.
const glm::vec3 kOne{1.f};
// The limits are sums of reaches. A turned box edge at sqrt(2) plus half a unit box gives sqrt(2)
// + 0.5, tried at 0.49 and 0.51. A rounded corner is centred at 0.96 with radius 0.04, so a sphere
// of 0.5 touches within 0.54, tried at 0.53 and 0.55. The stretched sphere has radius 1.5 and the
// box half size 1, giving 2.5. The tall capsule reaches 3 and the sphere 0.5, giving 3.5. The wide
// capsule has radius 1, giving 2.
INSTANTIATE_TEST_SUITE_P(
    PhysicsWorld, PlacedTriggerPairs,
    ::testing::Values(
        PlacedPairCase{"TurnedBoxEdgeOnBoxFace",
                       boxShape(glm::vec3(2.f)),
                       aroundY(45.f),
                       boxShape(kOne),
                       {kRoot2 + 0.49f, 0.f, 0.f},
                       kIdentity,
                       kOne,
                       true},
        PlacedPairCase{"TurnedBoxEdgeOffBoxFace",
                       boxShape(glm::vec3(2.f)),
                       aroundY(45.f),
                       boxShape(kOne),
                       {kRoot2 + 0.51f, 0.f, 0.f},
                       kIdentity,
                       kOne,
                       false},
        PlacedPairCase{"CrossedBoxEdgesTouch",
                       boxShape(glm::vec3(2.f)),
                       aroundY(45.f),
                       boxShape(glm::vec3(2.f)),
                       {2.f * kRoot2 - 0.01f, 0.f, 0.f},
                       aroundZ(45.f),
                       kOne,
                       true},
        PlacedPairCase{"CrossedBoxEdgesApart",
                       boxShape(glm::vec3(2.f)),
                       aroundY(45.f),
                       boxShape(glm::vec3(2.f)),
                       {2.f * kRoot2 + 0.01f, 0.f, 0.f},
                       aroundZ(45.f),
                       kOne,
                       false},
        PlacedPairCase{"BoxCornersTouch", boxShape(glm::vec3(2.f)), kIdentity, boxShape(glm::vec3(2.f)),
                       glm::vec3(1.99f), kIdentity, kOne, true},
        PlacedPairCase{"BoxCornersApart", boxShape(glm::vec3(2.f)), kIdentity, boxShape(glm::vec3(2.f)),
                       glm::vec3(2.01f), kIdentity, kOne, false},
        PlacedPairCase{"SphereOnRoundedBoxCorner", boxShape(glm::vec3(2.f)), kIdentity, sphereShape(0.5f),
                       glm::vec3(0.96f + 0.53f / kRoot3), kIdentity, kOne, true},
        PlacedPairCase{"SphereOffRoundedBoxCorner", boxShape(glm::vec3(2.f)), kIdentity, sphereShape(0.5f),
                       glm::vec3(0.96f + 0.55f / kRoot3), kIdentity, kOne, false},
        PlacedPairCase{"SphereOnTurnedBoxFace", boxShape({4.f, 1.f, 1.f}), aroundY(30.f), sphereShape(0.5f),
                       aroundY(30.f) * glm::vec3(1.f, 0.f, 0.99f), kIdentity, kOne, true},
        PlacedPairCase{"SphereOffTurnedBoxFace", boxShape({4.f, 1.f, 1.f}), aroundY(30.f), sphereShape(0.5f),
                       aroundY(30.f) * glm::vec3(1.f, 0.f, 1.01f), kIdentity, kOne, false},
        PlacedPairCase{"LyingCapsuleOnBoxEdge",
                       boxShape(glm::vec3(2.f)),
                       kIdentity,
                       capsuleShape(0.5f, 4.f),
                       {0.96f + 0.53f / kRoot2, 0.96f + 0.53f / kRoot2, 0.f},
                       aroundX(90.f),
                       kOne,
                       true},
        PlacedPairCase{"LyingCapsuleOffBoxEdge",
                       boxShape(glm::vec3(2.f)),
                       kIdentity,
                       capsuleShape(0.5f, 4.f),
                       {0.96f + 0.55f / kRoot2, 0.96f + 0.55f / kRoot2, 0.f},
                       aroundX(90.f),
                       kOne,
                       false},
        PlacedPairCase{"CrossedCapsulesTouch",
                       capsuleShape(0.5f, 3.f),
                       kIdentity,
                       capsuleShape(0.5f, 3.f),
                       {0.99f, 0.f, 0.f},
                       aroundX(90.f),
                       kOne,
                       true},
        PlacedPairCase{"CrossedCapsulesApart",
                       capsuleShape(0.5f, 3.f),
                       kIdentity,
                       capsuleShape(0.5f, 3.f),
                       {1.01f, 0.f, 0.f},
                       aroundX(90.f),
                       kOne,
                       false},
        PlacedPairCase{"StretchedSphereTouchesBox",
                       boxShape(glm::vec3(2.f)),
                       kIdentity,
                       sphereShape(0.5f),
                       {2.49f, 0.f, 0.f},
                       kIdentity,
                       {1.f, 3.f, 1.f},
                       true},
        PlacedPairCase{"StretchedSphereMissesBox",
                       boxShape(glm::vec3(2.f)),
                       kIdentity,
                       sphereShape(0.5f),
                       {2.51f, 0.f, 0.f},
                       kIdentity,
                       {1.f, 3.f, 1.f},
                       false},
        PlacedPairCase{"LongBoxReachesSphere",
                       sphereShape(0.5f),
                       kIdentity,
                       boxShape(kOne),
                       {2.49f, 0.f, 0.f},
                       kIdentity,
                       {4.f, 1.f, 1.f},
                       true},
        PlacedPairCase{"LongBoxFallsShortOfSphere",
                       sphereShape(0.5f),
                       kIdentity,
                       boxShape(kOne),
                       {2.51f, 0.f, 0.f},
                       kIdentity,
                       {4.f, 1.f, 1.f},
                       false},
        PlacedPairCase{"TallCapsuleCapTouchesSphere",
                       sphereShape(0.5f),
                       kIdentity,
                       capsuleShape(0.5f, 2.f),
                       {0.f, -3.49f, 0.f},
                       kIdentity,
                       {1.f, 3.f, 1.f},
                       true},
        PlacedPairCase{"TallCapsuleCapMissesSphere",
                       sphereShape(0.5f),
                       kIdentity,
                       capsuleShape(0.5f, 2.f),
                       {0.f, -3.51f, 0.f},
                       kIdentity,
                       {1.f, 3.f, 1.f},
                       false},
        PlacedPairCase{"WideCapsuleSideTouchesBox",
                       boxShape(glm::vec3(2.f)),
                       kIdentity,
                       capsuleShape(0.5f, 6.f),
                       {1.99f, 0.f, 0.f},
                       kIdentity,
                       {2.f, 1.f, 2.f},
                       true},
        PlacedPairCase{"WideCapsuleSideMissesBox",
                       boxShape(glm::vec3(2.f)),
                       kIdentity,
                       capsuleShape(0.5f, 6.f),
                       {2.01f, 0.f, 0.f},
                       kIdentity,
                       {2.f, 1.f, 2.f},
                       false}),
    hr::CaseName());

// Covers a collider that starts to move after a long rest, when a broadphase that keeps resting
// objects apart could overlook the new pair.
TEST_F(PhysicsWorld, MovingIntoTriggerAfterIdleStepsEnters) {
    box(10, glm::vec3(0.f), glm::vec3(2.f), true);
    const PhysicsId runner = box(20, {0.f, 0.f, -5.f});
    // Idle long enough for the broadphase to file both as resting.
    EXPECT_TRUE(steps(10).empty());
    // At z -1.2 the runner reaches to -0.7 and the trigger begins at -1, so they overlap by 0.3
    // after a single jump.
    world.setColliderTransform(runner, {0.f, 0.f, -1.2f}, kIdentity, glm::vec3(1.f));
    const std::vector<TriggerContact> contacts = step();
    ASSERT_EQ(contacts.size(), 1u) << describe(contacts);
    EXPECT_EQ(contacts[0].phase, ContactPhase::Enter);
}

// The reverse of the test before: here the trigger moves and the solid rests, so the pair has to
// be found from the trigger's side.
TEST_F(PhysicsWorld, TriggerMovingOntoIdleColliderEnters) {
    const PhysicsId pickup = box(10, {0.f, 0.f, 5.f}, glm::vec3(1.f), true);
    box(20, glm::vec3(0.f));
    EXPECT_TRUE(steps(10).empty());
    // The pickup now spans 0 to 1 in z against -0.5 to 0.5 for the solid.
    world.setColliderTransform(pickup, {0.f, 0.f, 0.5f}, kIdentity, glm::vec3(1.f));
    EXPECT_EQ(step().size(), 1u);
}

// A place to which the runner is moved so that it no longer touches the trigger.
struct SeparationCase {
    const char* name;
    glm::vec3 away;
};
void PrintTo(const SeparationCase& c, std::ostream* os) {
    *os << c.name << ": moves away to ";
    print(c.away, os);
}

class TriggerSeparation : public PhysicsWorld, public ::testing::WithParamInterface<SeparationCase> {};

// There is no phase for leaving: a pair that ends just stops being reported. Coming back must then
// give Enter, which shows that the old pair was forgotten and not merely left out.
TEST_P(TriggerSeparation, EndsPairAndReturnEntersAgain) {
    box(10, glm::vec3(0.f), glm::vec3(2.f), true);
    // At x 1.2 the sphere of radius 0.5 reaches in to 0.7, past the trigger's face at 1.
    const glm::vec3 overlapping{1.2f, 0.f, 0.f};
    const PhysicsId runner =
        world.addCollider(sphereShape(0.5f), overlapping, kIdentity, glm::vec3(1.f), false, 0, 20);
    // Takes the pair beyond its Enter and into Stay, so a later Enter cannot be a leftover of the
    // first one.
    steps(3);
    world.setColliderTransform(runner, GetParam().away, kIdentity, glm::vec3(1.f));
    // The second empty step makes sure that the pair does not come back by itself, for example
    // from a cached result.
    EXPECT_TRUE(step().empty());
    EXPECT_TRUE(step().empty());
    world.setColliderTransform(runner, overlapping, kIdentity, glm::vec3(1.f));
    const std::vector<TriggerContact> contacts = step();
    ASSERT_EQ(contacts.size(), 1u) << describe(contacts);
    EXPECT_EQ(contacts[0].phase, ContactPhase::Enter);
}

// Far away the broadphase drops the pair; off the corner the bounds still overlap and only a fresh
// narrowphase test can tell the volumes apart.
INSTANTIATE_TEST_SUITE_P(PhysicsWorld, TriggerSeparation,
                         ::testing::Values(SeparationCase{"FarAway", {0.f, 0.f, 10.f}},
                                           SeparationCase{"OffTheCorner", {1.35f, 1.35f, 1.35f}}),
                         hr::CaseName());

// The runner's position stays the same throughout, so only a scale that reaches the collision
// shape can start or end this pair.
TEST_F(PhysicsWorld, ShrinkingOutOfTriggerEndsPair) {
    box(10, {0.f, 0.f, 2.f}, glm::vec3(1.f), true);
    const PhysicsId runner = box(20, glm::vec3(0.f), glm::vec3(1.f));
    // The half depth becomes 2, so the runner reaches z 2 and enters the trigger, which begins at
    // 1.5. At scale 1 it ends at 0.5 and is a full unit short.
    world.setColliderTransform(runner, glm::vec3(0.f), kIdentity, {1.f, 1.f, 4.f});
    EXPECT_EQ(step().size(), 1u);
    world.setColliderTransform(runner, glm::vec3(0.f), kIdentity, glm::vec3(1.f));
    EXPECT_TRUE(step().empty());
}

// Removing one side of a live pair must leave no last contact behind, since its user number may
// refer to something that is gone.
TEST_F(PhysicsWorld, RemovalMidContactEndsSilently) {
    box(10, glm::vec3(0.f), glm::vec3(2.f), true);
    const PhysicsId runner = box(20, glm::vec3(0.f));
    steps(2);
    world.removeCollider(runner);
    EXPECT_TRUE(step().empty());
    // A newcomer in the freed slot, in the same place, is a new pair.
    box(30, glm::vec3(0.f));
    const std::vector<TriggerContact> contacts = step();
    ASSERT_EQ(contacts.size(), 1u) << describe(contacts);
    // Shows that the contact carries the newcomer's number and not the one kept in the slot
    // before.
    EXPECT_EQ(contacts[0].b, 30u);
    EXPECT_EQ(contacts[0].phase, ContactPhase::Enter);
}

// No step runs between the removal and the addition, so the world gets no chance to drop the old
// pair in a step. A pair remembered by slot numbers alone would go on as Stay.
TEST_F(PhysicsWorld, SlotReusedBeforeNextStepEntersFresh) {
    box(10, glm::vec3(0.f), glm::vec3(2.f), true);
    const PhysicsId runner = box(20, glm::vec3(0.f));
    steps(2);
    world.removeCollider(runner);
    const PhysicsId newcomer = box(30, glm::vec3(0.f));
    // Without the same slot the test would prove nothing, so it stops here if slots are handed out
    // in another way.
    ASSERT_EQ(newcomer.index, runner.index);
    const std::vector<TriggerContact> contacts = step();
    ASSERT_EQ(contacts.size(), 1u) << describe(contacts);
    EXPECT_EQ(contacts[0].b, 30u);
    EXPECT_EQ(contacts[0].phase, ContactPhase::Enter);
}

// The same as removing the solid, but from the trigger's side, which may be the side that owns the
// list of pairs.
TEST_F(PhysicsWorld, RemovingTriggerMidContactEndsSilently) {
    const PhysicsId trigger = box(10, glm::vec3(0.f), glm::vec3(2.f), true);
    box(20, glm::vec3(0.f));
    steps(2);
    world.removeCollider(trigger);
    EXPECT_TRUE(steps(3).empty());
}

// Disabling counts as leaving: the pair ends, and switching back on starts a new one with Enter
// followed by Stay, although nothing has moved.
TEST_F(PhysicsWorld, DisableEndsPairAndReEnableEntersFresh) {
    box(10, glm::vec3(0.f), glm::vec3(2.f), true);
    const PhysicsId runner = box(20, glm::vec3(0.f));
    steps(3);
    world.setColliderEnabled(runner, false);
    EXPECT_TRUE(steps(2).empty());
    world.setColliderEnabled(runner, true);
    std::vector<TriggerContact> contacts = step();
    ASSERT_EQ(contacts.size(), 1u) << describe(contacts);
    EXPECT_EQ(contacts[0].phase, ContactPhase::Enter);
    contacts = step();
    ASSERT_EQ(contacts.size(), 1u) << describe(contacts);
    EXPECT_EQ(contacts[0].phase, ContactPhase::Stay);
}

// The step never sees the collider switched off, so the disabling call itself has to end the pair.
// Comparing the state from step to step would miss it and report Stay.
TEST_F(PhysicsWorld, DisableAndReEnableBetweenStepsStillEntersFresh) {
    box(10, glm::vec3(0.f), glm::vec3(2.f), true);
    const PhysicsId runner = box(20, glm::vec3(0.f));
    steps(2);
    world.setColliderEnabled(runner, false);
    world.setColliderEnabled(runner, true);
    const std::vector<TriggerContact> contacts = step();
    ASSERT_EQ(contacts.size(), 1u) << describe(contacts);
    EXPECT_EQ(contacts[0].phase, ContactPhase::Enter);
}

// Pair order out of a broadphase depends on its inner layout. Callers get a fixed order instead,
// so the same calls in two separate worlds must give the same list.
TEST_F(PhysicsWorld, ContactsComeSortedAndRepeatable) {
    // Runs two steps into one vector, so the text holds all the Enter contacts followed by the
    // same pairs as Stay.
    auto run = [](hr::PhysicsWorld& w) {
        // Added in a scrambled order; the overlaps must still come out by slot.
        for (uint64_t user : {5u, 2u, 8u, 1u})
            w.addCollider(boxShape(glm::vec3(1.f)), {0.3f * static_cast<float>(user), 0.f, 0.f}, kIdentity,
                          glm::vec3(1.f), true, 0, user);
        // Reaches from -5 to 5 in x and so overlaps all four triggers. The triggers sit at x 0.3
        // times their number and touch each other when less than 1 apart: 5 and 2 are 0.9 apart
        // and meet, 5 and 1 are 1.2 apart and do not.
        w.addCollider(boxShape({10.f, 1.f, 1.f}), glm::vec3(0.f), kIdentity, glm::vec3(1.f), false, 0, 100);
        std::vector<TriggerContact> out;
        w.step(kDt, out);
        w.step(kDt, out);
        return out;
    };
    // A second world in the same process, so a result that depended on addresses or global state
    // could differ between the two.
    hr::PhysicsWorld other;
    const std::vector<TriggerContact> first = run(world);
    const std::vector<TriggerContact> second = run(other);
    // Compared with each other first: a failure here means the order is not repeatable, one in the
    // check below means it is repeatable but wrong.
    ASSERT_EQ(describe(first), describe(second));
    // Slots 0-3 hold triggers 5, 2, 8, 1 and slot 4 the solid: pairs come by (lower slot, higher slot).
    EXPECT_EQ(describe(first),
              "5-2 Enter; 5-8 Enter; 5-100 Enter; 2-1 Enter; 2-100 Enter; 8-100 Enter; 1-100 Enter; "
              "5-2 Stay; 5-8 Stay; 5-100 Stay; 2-1 Stay; 2-100 Stay; 8-100 Stay; 1-100 Stay; ");
}

// The piece falls from y 3 through a trigger lying between 0.5 and 1.5. It must neither report a
// contact on the way nor be held up by it.
TEST_F(PhysicsWorld, DynamicBodiesNeitherTriggerNorArePushedByTriggers) {
    box(1, {0.f, -0.5f, 0.f}, {20.f, 1.f, 20.f});
    box(2, {0.f, 1.f, 0.f}, {4.f, 1.f, 4.f}, true);
    const PhysicsId piece = world.addDynamicBox(glm::vec3(0.25f), {0.f, 3.f, 0.f}, kIdentity, 1.f, 3);
    for (int i = 0; i < 100; ++i)
        EXPECT_TRUE(step().empty()) << "step " << i;
    glm::vec3 position;
    glm::quat rotation;
    // Writes the transform through the two references and returns whether the id was good, so the
    // values may be read only after this check.
    ASSERT_TRUE(world.bodyTransform(piece, position, rotation));
    // The road's top is at y 0 and the piece's half extent is 0.25, which is its centre height at
    // rest. A piece held up by the trigger would be above 1.5.
    EXPECT_NEAR(position.y, 0.25f, 0.02f);
}

// --- Dynamic debris ----------------------------------------------------------------------------------------

TEST_F(PhysicsWorld, PiecesComeToRestOnTheRoadAndSleep) {
    // A slab 1 thick centred at y -0.5, so its top is at y 0 and heights can be read as distances
    // from the road.
    box(1, {0.f, -0.5f, 0.f}, {20.f, 1.f, 20.f});
    std::vector<PhysicsId> pieces;
    // The four pieces start 1.5 apart from x -2 to 2.5, at heights 1 to 2.5 and turned by 0 to 60
    // degrees. They land at different times and without touching one another on the way down.
    for (int i = 0; i < 4; ++i)
        pieces.push_back(world.addDynamicBox(glm::vec3(0.25f),
                                             {static_cast<float>(i) * 1.5f - 2.f, 1.f + 0.5f * i, 0.f},
                                             aroundY(20.f * i), 2.f, 10 + i));
    // Stays at -1 until a step finds all the pieces asleep at once, so it serves both as the
    // loop's end and as the result.
    int stepsToSleep = -1;
    // At most 250 steps of 0.02 s, which is the 5 s named in the failure message.
    for (int i = 0; i < 250 && stepsToSleep < 0; ++i) {
        step();
        bool allAsleep = true;
        for (PhysicsId piece : pieces) {
            glm::vec3 position;
            glm::quat rotation;
            ASSERT_TRUE(world.bodyTransform(piece, position, rotation));
            // Checked at each step and not just at the end, to catch a piece that sinks in and is
            // pushed out again. A resting centre is at 0.25, so 0.1 leaves room for a small dip on
            // impact.
            ASSERT_GT(position.y, 0.1f) << "fell into the road at step " << i;
            allAsleep = allAsleep && world.bodySleeping(piece);
        }
        if (allAsleep) stepsToSleep = i;
    }
    ASSERT_GE(stepsToSleep, 0) << "pieces still awake after 5 s";
    // Runs after all are asleep; the ten further steps for one piece also pass for the others,
    // which must stay asleep as well.
    for (PhysicsId piece : pieces) {
        glm::vec3 position;
        glm::quat rotation;
        ASSERT_TRUE(world.bodyTransform(piece, position, rotation));
        EXPECT_NEAR(position.y, 0.25f, 0.02f);
        const glm::vec3 before = position;
        steps(10);
        ASSERT_TRUE(world.bodyTransform(piece, position, rotation));
        // Exact equality is right here because a sleeping body is not integrated at all. A
        // tolerance would hide a slow creep.
        EXPECT_EQ(position, before) << "a sleeping piece moved";
    }
}

// Where a single piece comes to rest: on the solid below it, whatever the fall, the tilt or the layer.
struct LandingCase {
    const char* name;
    // The top is put at y 0 whatever the thickness, so the resting height depends on the piece
    // alone.
    glm::vec3 groundSize;
    bool groundTrigger;
    int groundLayer;
    glm::vec3 start;
    glm::quat rotation;
    glm::vec3 halfExtents;
    float restingY; // centre height at rest, or below which it must have fallen
    bool lands;
};
void PrintTo(const LandingCase& c, std::ostream* os) {
    *os << c.name << (c.lands ? ": rests at y " : ": falls below y ") << c.restingY;
}

class PieceLanding : public PhysicsWorld, public ::testing::WithParamInterface<LandingCase> {};

// Handles landing and falling cases in one body. The falling ones return early, because the checks
// for sleep and level rest make no sense for a piece still in the air.
TEST_P(PieceLanding, RestsFlatOnTheSolidBelow) {
    const LandingCase& c = GetParam();
    // Lowers the centre by half the thickness: a road 0.1 thick is centred at -0.05 and one 1
    // thick at -0.5, and both have their top at 0.
    world.addCollider(boxShape(c.groundSize), {0.f, -0.5f * c.groundSize.y, 0.f}, kIdentity, glm::vec3(1.f),
                      c.groundTrigger, c.groundLayer, 1);
    const PhysicsId piece = world.addDynamicBox(c.halfExtents, c.start, c.rotation, 1.f, 2);
    // Ten seconds, enough for the drop from y 60 to land, settle and fall asleep.
    steps(500);
    glm::vec3 position;
    glm::quat rotation;
    ASSERT_TRUE(world.bodyTransform(piece, position, rotation));
    if (!c.lands) {
        EXPECT_LT(position.y, c.restingY);
        return;
    }
    EXPECT_NEAR(position.y, c.restingY, 0.02f);
    // Rest has to be real sleep: a piece that trembles within the height tolerance would otherwise
    // pass.
    EXPECT_TRUE(world.bodySleeping(piece));
    // Lying on a face: one of its axes points straight up or down.
    const glm::mat3 axes = glm::mat3_cast(rotation);
    // The columns of the matrix are the piece's own axes in the world, and their y parts say how
    // upright each one is. Whichever face is down, the largest is 1 when the piece lies flat;
    // balanced on an edge at 45 degrees it would be about 0.71.
    const float upright = std::max({std::abs(axes[0].y), std::abs(axes[1].y), std::abs(axes[2].y)});
    // The cosine may fall short of 1 by 0.001, which allows a tilt of about 2.5 degrees.
    EXPECT_NEAR(upright, 1.f, 1e-3f);
}

// In the fast fall the road is 0.1 thick, so a piece moving faster than 5 units a second covers
// more than that in one 0.02 s step and could pass through without being noticed. The tilted piece
// has unequal half extents, and a height of 0.25 means that it came down on its broadest face. The
// road of the last case ends at x 1, well short of the piece at x 3.
INSTANTIATE_TEST_SUITE_P(PhysicsWorld, PieceLanding,
                         ::testing::Values(LandingCase{"DropsOntoTheRoad",
                                                       {20.f, 1.f, 20.f},
                                                       false,
                                                       0,
                                                       {0.f, 2.f, 0.f},
                                                       kIdentity,
                                                       glm::vec3(0.25f),
                                                       0.25f,
                                                       true},
                                           LandingCase{"FastFallOntoAThinRoad",
                                                       {20.f, 0.1f, 20.f},
                                                       false,
                                                       0,
                                                       {0.f, 60.f, 0.f},
                                                       kIdentity,
                                                       glm::vec3(0.25f),
                                                       0.25f,
                                                       true},
                                           LandingCase{"TiltedPieceSettlesOnAFace",
                                                       {20.f, 1.f, 20.f},
                                                       false,
                                                       0,
                                                       {0.f, 1.f, 0.f},
                                                       aroundX(30.f) *
                                                           glm::angleAxis(glm::radians(20.f),
                                                                          glm::vec3(0.f, 0.f, 1.f)),
                                                       {0.5f, 0.25f, 0.4f},
                                                       0.25f,
                                                       true},
                                           LandingCase{"LandsOnIgnoreRaycastSolid",
                                                       {20.f, 1.f, 20.f},
                                                       false,
                                                       hr::PhysicsWorld::kIgnoreRaycastLayer,
                                                       {0.f, 2.f, 0.f},
                                                       kIdentity,
                                                       glm::vec3(0.25f),
                                                       0.25f,
                                                       true},
                                           LandingCase{"FallsThroughATrigger",
                                                       {20.f, 1.f, 20.f},
                                                       true,
                                                       0,
                                                       {0.f, 2.f, 0.f},
                                                       kIdentity,
                                                       glm::vec3(0.25f),
                                                       -10.f,
                                                       false},
                                           LandingCase{"FallsPastTheRoadEdge",
                                                       {2.f, 1.f, 2.f},
                                                       false,
                                                       0,
                                                       {3.f, 2.f, 0.f},
                                                       kIdentity,
                                                       glm::vec3(0.25f),
                                                       -10.f,
                                                       false}),
                         hr::CaseName());

// A way to take the ground from under a sleeping piece, and what the piece must do then.
struct GroundCase {
    const char* name;
    // A plain function pointer, to which the lambdas in the table convert because they capture
    // nothing. The world and the road's id are therefore passed in.
    void (*takeAway)(hr::PhysicsWorld&, PhysicsId);
    float restingY; // where the piece's centre ends up, or below which it must have fallen
    bool landsAgain;
};
void PrintTo(const GroundCase& c, std::ostream* os) {
    *os << c.name << (c.landsAgain ? ": the piece lands again at y " : ": the piece falls below y ")
        << c.restingY;
}

class GroundChange : public PhysicsWorld, public ::testing::WithParamInterface<GroundCase> {};

// Bullet skips sleeping bodies, so a change to the ground has to wake what lies on it. If it did
// not, the piece would hang at y 0.25 over nothing.
TEST_P(GroundChange, SleepingPiecesWakeAndFollow) {
    const PhysicsId road = box(1, {0.f, -0.5f, 0.f}, {20.f, 1.f, 20.f});
    // Starts 0.05 above the road, so it lands softly and is asleep well within the 3 s that
    // follow.
    const PhysicsId piece = world.addDynamicBox(glm::vec3(0.25f), {0.f, 0.3f, 0.f}, kIdentity, 1.f, 2);
    steps(150);
    // Without a sleeping piece the test would show only ordinary falling, so it stops here.
    ASSERT_TRUE(world.bodySleeping(piece));
    GetParam().takeAway(world, road);
    // One and a half seconds, enough to drop 1 unit and come to rest or to fall below y -2.
    steps(75);
    glm::vec3 position;
    glm::quat rotation;
    ASSERT_TRUE(world.bodyTransform(piece, position, rotation));
    if (GetParam().landsAgain)
        EXPECT_NEAR(position.y, GetParam().restingY, 0.02f);
    else
        EXPECT_LT(position.y, GetParam().restingY);
}

INSTANTIATE_TEST_SUITE_P(
    PhysicsWorld, GroundChange,
    ::testing::Values(
        GroundCase{"Disabled", [](hr::PhysicsWorld& w, PhysicsId road) { w.setColliderEnabled(road, false); },
                   -2.f, false},
        GroundCase{"Removed", [](hr::PhysicsWorld& w, PhysicsId road) { w.removeCollider(road); }, -2.f,
                   false},
        GroundCase{"Lowered",
                   [](hr::PhysicsWorld& w, PhysicsId road) {
                       // The slab's top goes from 0 to -1, so the piece must come to rest at -1 +
                       // 0.25 = -0.75.
                       w.setColliderTransform(road, {0.f, -1.5f, 0.f}, kIdentity, glm::vec3(1.f));
                   },
                   -0.75f, true}),
    hr::CaseName());

// Lets all the pieces settle on the road first, so that any sideways movement afterwards comes
// from the blast.
TEST_F(PhysicsWorld, BlastPushesNearPiecesAwayAndLeavesFarOnesAlone) {
    box(1, {0.f, -0.5f, 0.f}, {60.f, 1.f, 60.f});
    const glm::vec3 center{0.f, 0.f, 0.f};
    // They lie in three different directions from the centre, which shows that the push points
    // outwards and not along one fixed axis. All are less than 2.2 away.
    const std::vector<glm::vec3> nearStarts{{1.f, 0.25f, 0.f}, {0.f, 0.25f, -2.f}, {-1.5f, 0.25f, 1.5f}};
    // Nine units out, which is beyond both numbers handed to the blast.
    const glm::vec3 farStart{9.f, 0.25f, 0.f};
    std::vector<PhysicsId> nearPieces;
    for (size_t i = 0; i < nearStarts.size(); ++i)
        nearPieces.push_back(world.addDynamicBox(glm::vec3(0.25f), nearStarts[i], kIdentity, 1.f, 10 + i));
    const PhysicsId farPiece = world.addDynamicBox(glm::vec3(0.25f), farStart, kIdentity, 1.f, 20);
    steps(150);
    // The far piece is compared exactly later on, and that holds only for a body already at rest.
    ASSERT_TRUE(world.bodySleeping(farPiece));
    glm::vec3 farBefore;
    glm::quat rotation;
    ASSERT_TRUE(world.bodyTransform(farPiece, farBefore, rotation));

    world.applyBlast(center, 5.f, 8.f);
    steps(25);
    for (size_t i = 0; i < nearPieces.size(); ++i) {
        glm::vec3 position;
        ASSERT_TRUE(world.bodyTransform(nearPieces[i], position, rotation));
        // Height is left out by comparing in the ground plane, since a blast from y 0 may also
        // lift the pieces and turn them over.
        const glm::vec2 startFlat{nearStarts[i].x, nearStarts[i].z};
        const glm::vec2 nowFlat{position.x, position.z};
        // Half a second after the blast the piece must be more than 1 unit further from the centre
        // than where it started.
        EXPECT_GT(glm::length(nowFlat), glm::length(startFlat) + 1.f) << "piece " << i << " not pushed out";
        // A dot product of unit vectors above 0.9 keeps the new direction within about 26 degrees
        // of the old one, which allows for tumbling and friction.
        EXPECT_GT(glm::dot(glm::normalize(nowFlat), glm::normalize(startFlat)), 0.9f)
            << "piece " << i << " not pushed away from the centre";
    }
    glm::vec3 farAfter;
    ASSERT_TRUE(world.bodyTransform(farPiece, farAfter, rotation));
    EXPECT_EQ(farAfter, farBefore);
    // Being awake would also be wrong: waking distant debris costs time even when it does not
    // move.
    EXPECT_TRUE(world.bodySleeping(farPiece));
}

// The two pieces hang in the air, with no ground, at distances 1 and 3 on opposite sides of the
// centre. Gravity acts on y alone, so after one step the change in x is due to the blast only.
TEST_F(PhysicsWorld, BlastFallsOffWithDistance) {
    const PhysicsId closer = world.addDynamicBox(glm::vec3(0.25f), {1.f, 10.f, 0.f}, kIdentity, 1.f, 1);
    const PhysicsId farther = world.addDynamicBox(glm::vec3(0.25f), {-3.f, 10.f, 0.f}, kIdentity, 1.f, 2);
    world.applyBlast({0.f, 10.f, 0.f}, 4.f, 4.f);
    step();
    glm::vec3 a;
    glm::vec3 b;
    glm::quat rotation;
    ASSERT_TRUE(world.bodyTransform(closer, a, rotation));
    ASSERT_TRUE(world.bodyTransform(farther, b, rotation));
    EXPECT_GT(a.x - 1.f, 0.f);
    EXPECT_LT(b.x + 3.f, 0.f);
    // The farther piece starts at -3 and goes towards -X, so its displacement is turned positive
    // before the two are compared.
    EXPECT_GT(a.x - 1.f, -(b.x + 3.f));
}

// --- Ids and bad input -------------------------------------------------------------------------------------

TEST_F(PhysicsWorld, StaleIdsDoNothing) {
    const PhysicsId old = box(1, {0.f, 0.f, 10.f});
    world.removeCollider(old);
    const PhysicsId current = box(2, {0.f, 0.f, 10.f});
    ASSERT_EQ(current.index, old.index) << "the freed slot should be reused for this test to bite";
    // The slots are equal, so the ids must differ in something else; that difference is all that
    // keeps the old one from working.
    ASSERT_NE(current, old);

    // Any of these three calls would show in the ray below if it got through: the box would be at
    // 49.5, switched off or gone.
    world.setColliderTransform(old, {0.f, 0.f, 50.f}, kIdentity, glm::vec3(1.f));
    world.setColliderEnabled(old, false);
    world.removeCollider(old);
    world.removeBody(current); // a collider id is not a body id
    // A default id stands for no collider at all, and removing it must be harmless.
    world.removeCollider(PhysicsId{});
    std::optional<RayHit> hit = world.raycast(glm::vec3(0.f), {0.f, 0.f, 1.f}, 100.f);
    ASSERT_TRUE(hit);
    EXPECT_EQ(hit->userData, 2u);
    EXPECT_NEAR(hit->distance, 9.5f, kRayTolerance);

    const PhysicsId oldBody = world.addDynamicBox(glm::vec3(0.5f), glm::vec3(0.f), kIdentity, 1.f, 3);
    world.removeBody(oldBody);
    const PhysicsId newBody = world.addDynamicBox(glm::vec3(0.5f), {1.f, 2.f, 3.f}, kIdentity, 1.f, 4);
    ASSERT_EQ(newBody.index, oldBody.index);
    world.removeBody(oldBody);
    world.removeCollider(newBody); // a body id is not a collider id
    // A marker value that no body has, to show that a failed query leaves the caller's variables
    // as they were.
    glm::vec3 position{-7.f};
    glm::quat rotation = kIdentity;
    EXPECT_FALSE(world.bodyTransform(oldBody, position, rotation));
    EXPECT_EQ(position, glm::vec3(-7.f));
    EXPECT_FALSE(world.bodySleeping(oldBody));
    ASSERT_TRUE(world.bodyTransform(newBody, position, rotation));
    // Exact, because no step has run since the body was added and it has had no time to fall. It
    // also shows that neither of the removals above reached this body.
    EXPECT_EQ(position, glm::vec3(1.f, 2.f, 3.f));
}

// One NaN in Bullet's broadphase can spoil the bounds of everything above it in the tree, so bad
// values have to be stopped at the door. Functions that create something answer with an empty id,
// the others do nothing.
TEST_F(PhysicsWorld, RejectsBadInputWithoutHarm) {
    const float nan = std::nanf("");
    EXPECT_FALSE(
        world.addCollider(boxShape(glm::vec3(1.f)), {nan, 0.f, 0.f}, kIdentity, glm::vec3(1.f), false, 0, 1));
    // Bullet takes a mass of zero to mean a body that cannot move, so a dynamic piece needs a mass
    // above it.
    EXPECT_FALSE(world.addDynamicBox(glm::vec3(0.5f), glm::vec3(0.f), kIdentity, 0.f, 1));
    EXPECT_FALSE(world.addDynamicBox(glm::vec3(0.5f), glm::vec3(0.f), kIdentity, -1.f, 1));
    // A half extent of zero on one axis would make a flat box without volume.
    EXPECT_FALSE(world.addDynamicBox({0.5f, 0.f, 0.5f}, glm::vec3(0.f), kIdentity, 1.f, 1));

    const PhysicsId wall = box(1, {0.f, 0.f, 10.f});
    // One bad component rejects the whole transform; the wall must stay at z 10 and not take over
    // the good ones.
    world.setColliderTransform(wall, {0.f, nan, 0.f}, kIdentity, glm::vec3(1.f));
    world.applyBlast({nan, 0.f, 0.f}, 5.f, 5.f);
    std::vector<TriggerContact> contacts;
    // Neither a negative nor a NaN time step may move or damage anything, which the ray after them
    // confirms.
    world.step(-1.f, contacts);
    world.step(nan, contacts);
    const std::optional<RayHit> hit = world.raycast(glm::vec3(0.f), {0.f, 0.f, 1.f}, 100.f);
    ASSERT_TRUE(hit);
    EXPECT_NEAR(hit->distance, 9.5f, kRayTolerance);
    EXPECT_FALSE(world.raycast({nan, 0.f, 0.f}, {0.f, 0.f, 1.f}, 100.f));

    // A zero scale collapses the volume to a tiny box instead of breaking Bullet.
    world.setColliderTransform(wall, {0.f, 0.f, 10.f}, kIdentity, glm::vec3(0.f));
    // Steps once with the collapsed shape in place, so that the broadphase and the narrowphase
    // both have to cope with it.
    world.step(kDt, contacts);
    const std::optional<RayHit> tiny = world.raycast(glm::vec3(0.f), {0.f, 0.f, 1.f}, 100.f);
    ASSERT_TRUE(tiny);
    // The box is nearly a point at z 10, so its face may lie no more than 0.01 in front of that. A
    // collider that kept its old size would be hit at 9.5.
    EXPECT_NEAR(tiny->distance, 10.f, 0.01f);
}

// --- Colliders coming and going in play
// ---------------------------------------------------------------------

// A removed or switched-off collider keeps its Bullet object for the next collider added, and its broadphase
// leaf leaves the tree and comes back by hand. Through any mix of additions, removals, switches and moves -
// one at a time, by the batch, down to an empty world - rays and a trigger must see exactly the colliders
// that are there now, where they are now.
TEST_F(PhysicsWorld, RaysAndTriggersSeeExactlyThePresentCollidersThroughChurn) {
    // A grid of cells 2 m apart, each holding at most one unit box; a trigger bar reaches into the bottom
    // half of one row of cells.
    constexpr int kSide = 12;
    // 144 cells, each checked with a ray of its own in every round.
    constexpr int kCells = kSide * kSide;
    // Far above any number that nextUser can reach in 400 rounds, so the bar is never mistaken for
    // a box.
    constexpr uint64_t kBar = 1'000'000;
    // The test's own record of what should be in the world. It is changed in step with each call,
    // and the answers of the world are compared with it. An empty id marks a free cell.
    struct Cell {
        PhysicsId id;
        uint64_t user = 0;
        bool enabled = false;
    };
    std::vector<Cell> cells(kCells);
    // The remainder gives the column along x and the quotient the row along z: cell 14 is column 2
    // of row 1, at (4, 0, 2).
    auto place = [](int cell) {
        return glm::vec3(2.f * static_cast<float>(cell % kSide), 0.f, 2.f * static_cast<float>(cell / kSide));
    };
    // A fixed seed makes each run do the same, so a failure in a given round can be repeated.
    std::mt19937 random(404);
    // Uses the remainder because the output of the engine is fixed by the standard while that of
    // the library's distributions is not. The slight unevenness does not matter here.
    auto pick = [&random](int count) { return static_cast<int>(random() % static_cast<unsigned>(count)); };
    // Numbers are never used twice, so a ray that returns the data of an earlier collider in a
    // reused slot shows up as a mismatch.
    uint64_t nextUser = 1;
    // Expects a free cell; on a filled one the old id would be overwritten and its box could no
    // longer be removed.
    auto add = [&](int cell) {
        Cell& c = cells[cell];
        c.user = nextUser++;
        c.id = box(c.user, place(cell));
        c.enabled = true;
    };
    auto remove = [&](int cell) {
        world.removeCollider(cells[cell].id);
        cells[cell] = Cell{};
    };
    // Spans a whole row, 24 long in x for 12 cells of 2. It is added first and moved each round,
    // and is never removed.
    const PhysicsId bar = box(kBar, place(0), {2.f * kSide, 1.f, 1.f}, true);

    for (int round = 0; round < 400; ++round) {
        // Filled in rounds 0, 100, 200 and 300 and emptied 50 rounds after each. The world is thus
        // tested both full and almost bare, with random changes in between.
        if (round % 100 == 0) {
            // A batch: every cell filled (a scene load), then later almost all emptied at once.
            for (int cell = 0; cell < kCells; ++cell)
                if (!cells[cell].id) add(cell);
        } else if (round % 100 == 50) {
            // Leaves the last three cells alone, so the batch stops just short of an empty world.
            for (int cell = 0; cell < kCells - 3; ++cell)
                if (cells[cell].id) remove(cell);
        }
        // Eight changes go by before one step, so a collider can be added, moved and removed again
        // without a step ever seeing it.
        for (int change = 0; change < 8; ++change) {
            const int cell = pick(kCells);
            Cell& c = cells[cell];
            switch (pick(3)) {
            case 0:
                if (c.id)
                    remove(cell);
                else
                    add(cell);
                break;
            case 1:
                // The inner assignment flips the record and hands its new value to the call, so
                // the two cannot drift apart.
                if (c.id) world.setColliderEnabled(c.id, c.enabled = !c.enabled);
                break;
            case 2:
                // Moves only into a free cell, since two boxes in one would make the ray's answer
                // ambiguous. If the target is the cell itself it counts as taken and nothing
                // happens.
                if (const int to = pick(kCells); c.id && !cells[to].id) {
                    // Applies to disabled boxes as well; they have to turn up at the new place
                    // when they are switched on later.
                    world.setColliderTransform(c.id, place(to), kIdentity, glm::vec3(1.f));
                    // The target is free, so the swap carries the record over and leaves an empty
                    // one behind.
                    std::swap(cells[to], c);
                }
                break;
            }
        }
        // The bar rests for a few rounds at a time, so what comes into its row must find the pair itself.
        const int row = round / 4 % kSide;
        // The centre goes to x 11, halfway between the first column at 0 and the last at 22. The
        // bar then lies between y -1 and 0, so it overlaps the lower half of the boxes in its row.
        // Rows are 2 apart and the bar is 1 wide, so it touches no other row.
        world.setColliderTransform(bar, place(row * kSide) + glm::vec3(kSide - 1.f, -0.5f, 0.f), kIdentity,
                                   glm::vec3(1.f));
        const std::vector<TriggerContact> contacts = step();

        for (int cell = 0; cell < kCells; ++cell) {
            const Cell& c = cells[cell];
            // Looks straight down from y 5, so an enabled box, with its top at 0.5, is met before
            // the bar at 0. No other cell is in the way.
            const std::optional<RayHit> hit =
                world.raycast(place(cell) + glm::vec3(0.f, 5.f, 0.f), {0.f, -1.f, 0.f}, 10.f);
            // A disabled box counts as absent, the same as an empty cell.
            const std::optional<uint64_t> expected =
                c.id && c.enabled ? std::optional<uint64_t>(c.user) : std::nullopt;
            // The bar lies over its row: a cell there that is empty or off shows the bar.
            const std::optional<uint64_t> seen = hit ? std::optional<uint64_t>(hit->userData) : std::nullopt;
            if (cell / kSide == row && !expected) {
                ASSERT_EQ(seen, kBar) << "round " << round << ", cell " << cell;
            } else {
                ASSERT_EQ(seen, expected) << "round " << round << ", cell " << cell;
            }
        }
        std::set<uint64_t> touching;
        // Keeps whichever side of the pair is not the bar, so the check does not depend on the
        // slot order.
        for (const TriggerContact& contact : contacts)
            touching.insert(contact.a == kBar ? contact.b : contact.a);
        std::set<uint64_t> expected;
        // Boxes do not report each other, as none of them is a trigger; the contacts are therefore
        // just the enabled boxes in the bar's row.
        for (int cell = row * kSide; cell < (row + 1) * kSide; ++cell)
            if (cells[cell].id && cells[cell].enabled) expected.insert(cells[cell].user);
        // Comparing sets finds both a missing pair and one left over from a box that has gone,
        // moved or been switched off.
        ASSERT_EQ(touching, expected) << "round " << round << ": " << describe(contacts);
    }
}

// The same when the world empties completely: its last leaf goes and the first to come back starts the tree
// again, with or without the node it was kept with.
TEST_F(PhysicsWorld, LastColliderRemovedAndReplacedIsFoundAgain) {
    const PhysicsId only = box(1, {0.f, 0.f, 10.f});
    step();
    // Takes the only collider out of sight while it still exists, so the world has something
    // stored but nothing to hit.
    world.setColliderEnabled(only, false);
    EXPECT_FALSE(world.raycast(glm::vec3(0.f), {0.f, 0.f, 1.f}, 100.f));
    // Removed while switched off, so the removal must not try to take it out of the broadphase a
    // second time.
    world.removeCollider(only);
    const PhysicsId first = box(2, {0.f, 0.f, 20.f});
    step();
    const PhysicsId second = box(3, {0.f, 0.f, 10.f});
    box(4, {0.f, 0.f, 30.f});
    step();
    // Peels the walls off from the front. The one at z 10 is seen at 9.5 and removed, then the one
    // at 20 shows at 19.5, and what is left is the one at 30. They were not added in that order.
    for (const auto& [id, distance] : {std::pair{second, 9.5f}, std::pair{first, 19.5f}}) {
        const std::optional<RayHit> hit = world.raycast(glm::vec3(0.f), {0.f, 0.f, 1.f}, 100.f);
        ASSERT_TRUE(hit);
        EXPECT_NEAR(hit->distance, distance, kRayTolerance);
        world.removeCollider(id);
    }
    const std::optional<RayHit> hit = world.raycast(glm::vec3(0.f), {0.f, 0.f, 1.f}, 100.f);
    ASSERT_TRUE(hit);
    EXPECT_EQ(hit->userData, 4u);
}

// --- Steady-state allocation -------------------------------------------------------------------------------

// Counts Bullet's heap traffic; the world's own code keeps its buffers, so Bullet is where a regression would
// show.
int gBulletAllocations = 0;
// Bullet's hook takes a bare function pointer, which is why the count is a global and not a member
// of the fixture. The memory comes from malloc, so the matching hook has to be std::free.
void* countingAlloc(size_t size) {
    ++gBulletAllocations;
    return std::malloc(size);
}

// Runs a short warm-up in which buffers can grow to their working size, then counts over 100
// frames of the same kind. The trigger keeps two live pairs, so the narrowphase has real work in
// each step.
TEST_F(PhysicsWorld, SteadyFramesDoNotAllocateInBullet) {
    box(1, {0.f, -0.5f, 0.f}, {40.f, 1.f, 40.f});
    box(2, {0.f, 0.5f, 10.f}, glm::vec3(2.f), true);
    const PhysicsId runner = box(3, {0.f, 0.5f, 9.5f});
    // A row of targets at x -10 to 9, in line with the rays that sweep over the same twenty
    // places, so each ray has something to hit.
    for (int i = 0; i < 20; ++i)
        box(10 + i, {static_cast<float>(i) - 10.f, 1.f, 20.f});
    std::vector<TriggerContact> contacts;
    contacts.reserve(16);
    // Counted so that the rays provably do their work; a ray that found nothing would be cheap and
    // prove little.
    int hits = 0;
    auto frame = [&](int i) {
        hits += world.raycast({static_cast<float>(i % 20) - 10.f, 1.f, 0.f}, {0.f, 0.f, 1.f}, 50.f) ? 1 : 0;
        // Shifts the runner by a thousandth on every other frame. That is a real change of
        // transform each time, but far too small to end its overlap with the trigger.
        world.setColliderTransform(runner, {0.f, 0.5f, 9.5f + 0.001f * static_cast<float>(i % 2)}, kIdentity,
                                   glm::vec3(1.f));
        contacts.clear();
        world.step(kDt, contacts);
    };
    for (int i = 0; i < 10; ++i)
        frame(i);

    // Installed after the warm-up, so only the frames below are counted.
    btAlignedAllocSetCustom(countingAlloc, std::free);
    gBulletAllocations = 0;
    hits = 0;
    for (int i = 0; i < 100; ++i)
        frame(i);
    // Read before the hook is taken out and before any assertion, so neither can affect the count.
    const int allocations = gBulletAllocations;
    // Two nulls put Bullet's default functions back. The hook is global, and leaving it in would
    // count the traffic of later tests and of this world's destruction.
    btAlignedAllocSetCustom(nullptr, nullptr);
    EXPECT_EQ(hits, 100);
    EXPECT_EQ(contacts.size(), 2u) << describe(contacts); // the trigger touches the runner and the road
    EXPECT_EQ(allocations, 0);
}

// Play that adds, removes, switches and moves colliders but creates nothing new in the scene: once the same
// frames have run before (a removed collider is kept for the next one added), none of it allocates, in
// Bullet or in the world. Each case's frame runs through warm-up frames, then again under count.
struct QuietPlayState {
    // Refers to the fixture's world, which must outlive it. That holds because the world belongs
    // to the base class and is built first and destroyed last.
    hr::PhysicsWorld& world;
    std::vector<PhysicsId> ids; // the case's own colliders, room reserved
};
// A kind of play, given as a function called once per frame. The frame number keeps rising through
// warm-up and counting, so a case can derive its rhythm from it.
struct QuietCase {
    const char* name;
    void (*frame)(QuietPlayState& play, int frame);
};
void PrintTo(const QuietCase& c, std::ostream* os) {
    *os << c.name;
}

class QuietPlay : public PhysicsWorld, public ::testing::WithParamInterface<QuietCase> {
protected:
    // Loads the same road for each case and runs one step, so the cost of filing the new colliders
    // falls before the frames begin.
    void SetUp() override {
        // A road of segments with coins (triggers) on it, as a level loads.
        for (int segment = 0; segment < 20; ++segment) {
            const float z = 10.f * static_cast<float>(segment);
            // Segments are 10 long and 10 apart, so they join up without a gap, with the top at y
            // 0.
            box(1000 + segment, {0.f, -0.5f, z}, {12.f, 1.f, 10.f});
            // Puts coins at x -3, -1, 1 and 3. With radius 0.6 at height 0.5 they dip 0.1 into the
            // road, so the 80 coins give standing contacts in each step.
            for (int i = 0; i < 4; ++i)
                world.addCollider(sphereShape(0.6f), {static_cast<float>(i) * 2.f - 3.f, 0.5f, z}, kIdentity,
                                  glm::vec3(1.f), true, 0, 2000 + 4 * segment + i);
        }
        // More than the four ids that a case holds at most, so adding an id does not allocate.
        play.ids.reserve(16);
        // Leaves room for the 80 standing contacts between coins and road as well as those that a
        // case adds.
        contacts.reserve(256);
        world.step(kDt, contacts);
    }
    QuietPlayState play{world, {}};
    std::vector<TriggerContact> contacts;
};

// The warm-up is as long as the counted part. Cycles of 6, 8, 20, 40 and 120 frames all fit into
// 120, so a case built on them goes through the same phases again under count.
TEST_P(QuietPlay, AllocatesNothingOnceWarm) {
    constexpr int kFrames = 120;
    auto frame = [&](int i) {
        // The case makes its changes first, and then the step and the ray have to deal with them,
        // as in a game's frame.
        GetParam().frame(play, i);
        contacts.clear();
        world.step(kDt, contacts);
        // The answer is not used: the ray is here because casting must not allocate either.
        world.raycast({0.f, 1.f, 0.1f * static_cast<float>(i)}, {1.f, 0.f, 0.f}, 12.f);
    };
    for (int i = 0; i < kFrames; ++i)
        frame(i);

    // From here on the frame numbers continue at 120, and the ids and buffers from the warm-up
    // stay in use.
    btAlignedAllocSetCustom(countingAlloc, std::free);
    gBulletAllocations = 0;
#ifdef HR_COUNTS_ALLOCATIONS
    // Counts allocations beyond Bullet's, in builds that support it. It opens after the warm-up,
    // so what was allocated there is not included.
    hr::AllocationScope scope;
#endif
    for (int i = kFrames; i < 2 * kFrames; ++i)
        frame(i);
#ifdef HR_COUNTS_ALLOCATIONS
    // Taken before the assertions, since gtest may allocate while it builds its messages.
    const int allocations = scope.allocations();
#endif
    const int bulletAllocations = gBulletAllocations;
    btAlignedAllocSetCustom(nullptr, nullptr);
    EXPECT_EQ(bulletAllocations, 0);
#ifdef HR_COUNTS_ALLOCATIONS
    EXPECT_EQ(allocations, 0);
#endif
}

// Adds an unrotated, unscaled collider on layer 0 and remembers its id in the state, so that later
// frames can find it.
PhysicsId addTo(QuietPlayState& play, const ColliderShape& shape, glm::vec3 position, bool trigger,
                uint64_t userData) {
    return play.ids.emplace_back(
        play.world.addCollider(shape, position, kIdentity, glm::vec3(1.f), trigger, 0, userData));
}

INSTANTIATE_TEST_SUITE_P(
    PhysicsWorld, QuietPlay,
    ::testing::Values(
        // Moves three frames, rests five: a resting collider that starts moving again.
        QuietCase{"MoverStopsAndStarts",
                  [](QuietPlayState& play, int frame) {
                      // Added on the first frame only and kept from then on; an empty id list
                      // marks that frame.
                      if (play.ids.empty()) addTo(play, boxShape(glm::vec3(2.f)), {4.f, 1.f, 0.f}, false, 1);
                      // Frames 0 to 2 of every 8 move it. Between such groups it jumps ahead by
                      // several frames' worth of way, so it starts again some distance from where
                      // it rested.
                      if (frame % 8 < 3)
                          play.world.setColliderTransform(play.ids[0],
                                                          {4.f, 1.f, 0.5f * static_cast<float>(frame % 40)},
                                                          kIdentity, glm::vec3(1.f));
                  }},
        // The runner sweeps the coins, entering and leaving their pairs, lane by lane.
        QuietCase{"RunnerSweepsCoins",
                  [](QuietPlayState& play, int frame) {
                      // The runner is a trigger too, so it also pairs with the road under it as
                      // well as with the coins.
                      if (play.ids.empty()) addTo(play, capsuleShape(0.5f, 2.f), {-3.f, 1.f, 0.f}, true, 2);
                      // Changes lane every 30 frames, at x -3, -1, 1 and 3, where the coins are.
                      // In z it goes 1.5 a frame up to 178.5 and then starts over.
                      const glm::vec3 at(-3.f + 2.f * static_cast<float>(frame / 30 % 4), 1.f,
                                         1.5f * static_cast<float>(frame % 120));
                      play.world.setColliderTransform(play.ids[0], at, kIdentity, glm::vec3(1.f));
                  }},
        // A coin collected (removed) and another placed further on (added), every few frames.
        QuietCase{"ColliderRemovedAndAnotherAdded",
                  [](QuietPlayState& play, int frame) {
                      if (frame % 5 != 0) return;
                      // Holds four colliders at most. The first four additions, in frames 0 to 15,
                      // find nothing to remove; after that the oldest goes before a new one comes,
                      // so its place can be used again.
                      if (play.ids.size() >= 4) {
                          play.world.removeCollider(play.ids.front());
                          play.ids.erase(play.ids.begin());
                      }
                      // Each one goes 5 further along the road than the last, so the kept object
                      // has to be fitted to a new place.
                      addTo(play, sphereShape(0.6f), {3.f, 0.5f, static_cast<float>(frame % 200)}, true, 3);
                  }},
        // A form change: four colliders of one shape go and four of another come, at once.
        QuietCase{"FormSwapped",
                  [](QuietPlayState& play, int frame) {
                      if (frame % 20 != 0) return;
                      // All four are removed before any is added, so the new form has four kept
                      // objects to draw on.
                      for (PhysicsId id : play.ids)
                          play.world.removeCollider(id);
                      // Empties the list but keeps its room, so filling it again does not
                      // allocate.
                      play.ids.clear();
                      // Capsules on frames 0, 40 and 80, boxes on 20, 60 and 100. Each swap thus
                      // needs the other shape, and both forms have been through the warm-up.
                      const bool tall = frame % 40 == 0;
                      // They stand 0.5 apart and overlap one another, but only the first is a
                      // trigger, so pairs among the others go unreported.
                      for (int i = 0; i < 4; ++i)
                          addTo(play, tall ? capsuleShape(0.4f, 2.f) : boxShape(glm::vec3(0.8f)),
                                {-1.f + 0.5f * static_cast<float>(i), 1.f, 0.1f * static_cast<float>(frame)},
                                i == 0, 10 + static_cast<uint64_t>(i));
                  }},
        // Switched off for three frames, on for three.
        QuietCase{"SwitchedOffAndOn",
                  [](QuietPlayState& play, int frame) {
                      if (play.ids.empty())
                          addTo(play, boxShape({12.f, 2.f, 0.5f}), {0.f, 1.f, 5.f}, true, 4);
                      // Off in frames 0 to 2 of every 6 and on in 3 to 5. The call is made on each
                      // frame, so two out of three repeat the state that is already set.
                      play.world.setColliderEnabled(play.ids[0], frame % 6 >= 3);
                  }}),
    hr::CaseName());

// Right after a level's load, before any warm-up: once the first step has filed the new colliders, the steps,
// rays and a runner crossing triggers must allocate nothing, in Bullet or in the world's own buffers.
TEST_F(PhysicsWorld, FirstStepsAfterALoadDoNotAllocate) {
    // Forty segments with four coins and a gate each, twice as long as the road in the other test.
    for (int segment = 0; segment < 40; ++segment) {
        const float z = 10.f * static_cast<float>(segment);
        box(1000 + segment, {0.f, -0.5f, z}, {12.f, 1.f, 10.f});
        for (int i = 0; i < 4; ++i)
            world.addCollider(sphereShape(0.6f), {static_cast<float>(i) * 2.f - 3.f, 0.5f, z}, kIdentity,
                              glm::vec3(1.f), true, 0, 2000 + 4 * segment + i);
        // A thin trigger across the road at the seam between two segments, 5 past the centre of
        // the first.
        box(3000 + segment, {0.f, 1.f, z + 5.f}, {12.f, 2.f, 0.5f}, true);
    }
    const PhysicsId runner =
        world.addCollider(capsuleShape(0.5f, 2.f), {-3.f, 1.f, 0.f}, kIdentity, glm::vec3(1.f), true, 0, 1);
    std::vector<TriggerContact> contacts;
    // The 160 coins reach into the road, so the first step gives more than 64 contacts and grows
    // the vector before counting starts. Clearing it later keeps that room.
    contacts.reserve(64);
    // The only step before counting. Unlike the warmed-up cases, the runner has not met a coin or
    // gate beyond its start, so room for such pairs must already be there.
    world.step(kDt, contacts);

    btAlignedAllocSetCustom(countingAlloc, std::free);
    gBulletAllocations = 0;
#ifdef HR_COUNTS_ALLOCATIONS
    hr::AllocationScope scope;
#endif
    size_t touched = 0;
    for (int i = 0; i < 120; ++i) {
        // Goes 1.5 along the first lane on each frame, up to z 178.5. It therefore comes to
        // stretches of road it has never touched instead of repeating a path.
        world.setColliderTransform(runner, {-3.f, 1.f, 1.5f * static_cast<float>(i)}, kIdentity,
                                   glm::vec3(1.f));
        contacts.clear();
        world.step(kDt, contacts);
        touched += contacts.size();
        world.raycast({0.f, 1.f, 1.5f * static_cast<float>(i)}, {1.f, 0.f, 0.f}, 12.f);
    }
#ifdef HR_COUNTS_ALLOCATIONS
    const int allocations = scope.allocations();
#endif
    const int bulletAllocations = gBulletAllocations;
    btAlignedAllocSetCustom(nullptr, nullptr);
    EXPECT_GT(touched, 120u); // the runner met coins and gates along the way
    EXPECT_EQ(bulletAllocations, 0);
#ifdef HR_COUNTS_ALLOCATIONS
    EXPECT_EQ(allocations, 0);
#endif
}

} // namespace
