/*
 * Checks that nodes and components made in freed memory start from their defaults, and that copies
 * of a template draw on memory kept beforehand. The fixture builds trees of registered components
 * in the engine's scene and can turn them into templates to spawn from. Tests then free a tree, by
 * a destroy call followed by a frame or by an unload, and compare addresses, pool counts and field
 * values. Reuse is shown by address, so an address is taken while its owner is still alive.
 */
#include "platform/core/ComponentRegistry.hpp"
#include "platform/core/Engine.hpp"
#include "platform/core/Node.hpp"
#include "platform/core/Scene.hpp"
#include "tests/support/AllocationScope.hpp"

#include <glm/gtc/matrix_transform.hpp>
#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <set>
#include <string>
#include <vector>

namespace hr {
namespace {

constexpr double kFrame = 1.0 / 60.0;

// Carries one plain value and one node reference, because a copy has to treat them differently:
// the value is taken over as it is, the reference has to lead to the copy's own node.
struct Thing : Component {
    int value = 0;
    NodeRef other;
};
struct Marker : Component {};

class SceneStorage : public ::testing::Test {
protected:
    SceneStorage() {
        registry.add<Thing>("Thing").field("value", &Thing::value).field("other", &Thing::other);
        registry.add<Marker>("Marker");
        registry.install(scene);
    }
    // A template of `pieces` children under a root, each child with a Thing and a Marker, the root's Thing
    // pointing at its first child.
    NodeRef makeTemplate(int pieces) {
        // With no pieces the template is a lone root whose Thing refers to nothing. The tree
        // becomes a prototype last, once its children and components are in place.
        Node& root = scene.createStaged("T");
        Thing& rootThing = add<Thing>(root, "Thing");
        for (int i = 0; i < pieces; ++i) {
            Node& piece = scene.createStaged("p");
            // Values count from 1, so the third piece holds 3 and a field left at its default 0
            // can't pass for a copied one.
            add<Thing>(piece, "Thing").value = i + 1;
            add<Marker>(piece, "Marker");
            piece.setParent(&root, false);
            if (i == 0) rootThing.other = piece.ref();
        }
        scene.makePrototype(root);
        return root.ref();
    }
    // Takes the component from the scene's pool, so the pool counts in the tests see it. The find
    // result is dereferenced and the cast is unchecked: the name must be registered, and for this
    // very T. The typed reference is bound before the move, because made no longer holds the
    // component afterwards.
    template <class T> T& add(Node& node, const char* type) {
        auto made = registry.create(*registry.find(type), &scene.componentPool());
        T& typed = static_cast<T&>(*made);
        node.attachComponent(std::move(made));
        return typed;
    }
    // Gathers component addresses over the whole tree. They are kept for comparing, so the set
    // stays usable after the components are freed, and it ignores which component got which block.
    // The walk is a std::function because a lambda can't call itself by name.
    static std::set<const void*> componentsOf(const Node& root) {
        std::set<const void*> out;
        std::function<void(const Node&)> walk = [&](const Node& n) {
            for (std::size_t i = 0; i < n.componentCount(); ++i)
                out.insert(n.componentAt(i));
            for (const Node* c : n.children())
                walk(*c);
        };
        walk(root);
        return out;
    }
    // Destroying leaves the node live until the end of a frame, so a frame is run to free it. The
    // reference passed in dangles once this returns.
    void removeNow(Node& node) {
        scene.destroy(node);
        engine.frame(kFrame);
    }

    Engine engine;
    Scene& scene = engine.scene();
    ComponentRegistry registry;
};

// What a freed node had must not show on the node made next in its memory.
struct LeftOver {
    std::string name;
    std::function<void(Node&)> give;        // to the node about to be freed
    std::function<void(Node&)> expectFresh; // on the node made next
};

void PrintTo(const LeftOver& c, std::ostream* os) {
    *os << c.name;
}

class RecycledNode : public SceneStorage, public ::testing::WithParamInterface<LeftOver> {};

TEST_P(RecycledNode, ANodeMadeInAFreedNodesMemoryStartsAsANewOne) {
    const LeftOver& c = GetParam();
    Node& old = scene.createNode("old-node-with-a-long-name");
    c.give(old);
    const NodeRef oldRef = old.ref();
    // Kept as a bare address for comparing, since old must not be used once it has been removed.
    const void* oldMemory = &old;
    removeNow(old);
    ASSERT_FALSE(oldRef);

    Node& fresh = scene.createNode("fresh");
    // An assertion, not an expectation: a node made elsewhere would pass the checks below without
    // showing anything about reuse.
    ASSERT_EQ(static_cast<const void*>(&fresh), oldMemory) << "the newest freed node is reused first";
    EXPECT_FALSE(oldRef) << "an old handle stays false for the node in its memory";
    EXPECT_TRUE(fresh.ref());
    EXPECT_EQ(fresh.name(), "fresh");
    EXPECT_EQ(fresh.parent(), nullptr);
    EXPECT_EQ(fresh.childCount(), 0u);
    EXPECT_EQ(fresh.componentCount(), 0u);
    EXPECT_TRUE(fresh.activeInHierarchy());
    c.expectFresh(fresh);
}

INSTANTIATE_TEST_SUITE_P(
    SceneStorage, RecycledNode,
    ::testing::Values(LeftOver{"TagAndLayer",
                               [](Node& n) {
                                   n.setTag("Obstacle");
                                   n.setLayer(5);
                               },
                               [](Node& n) {
                                   EXPECT_EQ(n.tag(), "");
                                   EXPECT_EQ(n.layer(), 0);
                               }},
                      LeftOver{"Placement",
                               [](Node& n) {
                                   // Reading the world matrix and rotation after the changes makes
                                   // the node work them out, so a kept result that survived the
                                   // reuse would show up as a wrong one below.
                                   n.setLocalPosition({1, 2, 3});
                                   n.setLocalEulerAngles({0, 90, 0});
                                   n.setLocalScale(glm::vec3(2.0f));
                                   (void)n.worldMatrix();
                                   (void)n.worldRotation();
                               },
                               [](Node& n) {
                                   EXPECT_EQ(n.localPosition(), glm::vec3(0.0f));
                                   EXPECT_EQ(n.localScale(), glm::vec3(1.0f));
                                   EXPECT_EQ(n.worldMatrix(), glm::mat4(1.0f));
                                   EXPECT_EQ(n.worldRotation(), glm::quat(1, 0, 0, 0));
                               }},
                      LeftOver{"SwitchedOffAndPersistent",
                               [](Node& n) {
                                   n.setActive(false);
                                   n.scene().markPersistent(n);
                               },
                               [](Node& n) {
                                   EXPECT_TRUE(n.activeSelf());
                                   EXPECT_FALSE(n.persistent());
                               }},
                      // The per-node answer of getComponent must not hand out a component of the freed node.
                      LeftOver{"RememberedComponentLookup",
                               [](Node& n) {
                                   n.addComponent<Marker>();
                                   ASSERT_NE(n.getComponent<Marker>(), nullptr);
                               },
                               [](Node& n) { EXPECT_EQ(n.getComponent<Marker>(), nullptr); }},
                      LeftOver{"WatchedForMoves", [](Node& n) { n.scene().watchMoves(n, true); },
                               [](Node& n) {
                                   std::vector<NodeRef> moved;
                                   // Takes out whatever moves were gathered up to here, so that
                                   // the second call answers for the move in between.
                                   n.scene().takeMovedNodes(moved);
                                   (void)n.worldMatrix(); // clean, so that a move marks it
                                   n.setLocalPosition({4, 0, 0});
                                   n.scene().takeMovedNodes(moved);
                                   EXPECT_TRUE(moved.empty())
                                       << "a watch of the freed node is not the new one's";
                               }},
                      LeftOver{"ChildrenWithComponents",
                               [](Node& n) {
                                   Node& child = n.scene().createNode("child", &n);
                                   child.addComponent<Marker>();
                                   n.addComponent<Marker>();
                               },
                               [](Node& n) { EXPECT_EQ(n.getComponentInChildren<Marker>(), nullptr); }}),
    [](const ::testing::TestParamInfo<LeftOver>& info) { return info.param.name; });

// Unloading frees the template at once, without a frame in between. With no pieces just one node
// is freed, so the next node made is expected in its memory.
TEST_F(SceneStorage, AFreedPrototypesNodeComesBackLiveNotAsATemplate) {
    const NodeRef templ = makeTemplate(0);
    const void* memory = templ.get();
    scene.unloadNonPersistent();
    ASSERT_FALSE(templ);
    Node& fresh = scene.createNode("fresh");
    ASSERT_EQ(static_cast<const void*>(&fresh), memory);
    EXPECT_FALSE(fresh.isPrototype());
    EXPECT_TRUE(fresh.activeInHierarchy());
}

TEST_F(SceneStorage, ACopyLivesInTheScenesPoolAndTheNextCopyReusesWhatARemovedOneLeft) {
    const NodeRef templ = makeTemplate(3);
    const std::size_t before = scene.componentPool().inUse();
    Node* first = scene.spawn(templ, {0, 0, 0}, glm::quat(1, 0, 0, 0));
    ASSERT_NE(first, nullptr);
    // One Thing on the root plus a Thing and a Marker on each of 3 children: 1 + 3 * 2 = 7 blocks.
    EXPECT_EQ(scene.componentPool().inUse(), before + 7);
    const std::set<const void*> firstComponents = componentsOf(*first);
    removeNow(*first);
    EXPECT_EQ(scene.componentPool().inUse(), before);

    Node* second = scene.spawn(templ, {1, 0, 0}, glm::quat(1, 0, 0, 0));
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(componentsOf(*second), firstComponents);
    // Reused memory, copied fields: values as in the template, references to the copy's own nodes.
    const Thing* rootThing = second->getComponent<Thing>();
    ASSERT_NE(rootThing, nullptr);
    // The template's Thing refers to the template's first child, so a reference copied as it
    // stands would fail here.
    EXPECT_EQ(rootThing->other.get(), second->child(0));
    ASSERT_EQ(second->childCount(), 3u);
    EXPECT_EQ(second->child(2)->getComponent<Thing>()->value, 3);
    EXPECT_TRUE(second->child(2)->getComponent<Marker>()->enabledInHierarchy());
}

TEST_F(SceneStorage, KeptRoomCoversTwoCopiesOfTheLargestTemplateAndComesBackAsTreesAreMade) {
    makeTemplate(2);
    const NodeRef large = makeTemplate(6);
    const std::size_t thingBlock = BlockPool::taggedBytes(large.get()->getComponent<Thing>());
    scene.keepRoomForCopies();
    const std::size_t spares = scene.spareNodeCount();
    const std::size_t freeThings = scene.componentPool().freeFor(thingBlock);
    // The larger template has a root and 6 children, so 7 nodes and 7 Things, and two copies need
    // 14 of each. More may be kept, hence the lower bound.
    EXPECT_GE(spares, 2u * 7u);
    EXPECT_GE(freeThings, 2u * 7u);

    scene.spawn(large, {0, 0, 0}, glm::quat(1, 0, 0, 0));
    EXPECT_EQ(scene.spareNodeCount(), spares - 7) << "a copy takes its nodes from the room";
    // Four nodes made one per frame give the scene the chance to top up its room. The copy and
    // these four took 11 nodes in all, yet the count has to be back where it was.
    for (int i = 0; i < 4; ++i) {
        scene.createNode("small");
        engine.frame(kFrame);
    }
    EXPECT_EQ(scene.spareNodeCount(), spares);
    EXPECT_EQ(scene.componentPool().freeFor(thingBlock), freeThings);
}

#if defined(HR_COUNTS_ALLOCATIONS)
// The kept room holds nodes and component blocks; the child list of a node with children comes from the
// heap unless a removed copy left one: the first copies allocate that list only, later ones nothing.
TEST_F(SceneStorage, OnceItsRoomIsKeptCopiesOfATemplateAllocateAtMostTheirRootsChildList) {
    // Root and 8 children make 9 nodes with 17 components, but only the root has children, so one
    // child list is what the first copy may allocate.
    const NodeRef templ = makeTemplate(8);
    scene.keepRoomForCopies();
    AllocationScope scope;
    if (!scope.available) GTEST_SKIP() << "the sanitizer runtime offers no allocation hooks";
    Node* first = scene.spawn(templ, {0, 0, 0}, glm::quat(1, 0, 0, 0));
    ASSERT_NE(first, nullptr);
    EXPECT_LE(scope.allocations(), 1);
    scene.destroy(*first);
    engine.frame(kFrame);
    // Read after the removal has run, so allocations of the destroy call and its frame aren't
    // charged to the second copy.
    const int before = scope.allocations();
    ASSERT_NE(scene.spawn(templ, {0, 0, 1}, glm::quat(1, 0, 0, 0)), nullptr);
    EXPECT_EQ(scope.allocations(), before) << "a copy made after one was removed reuses all of it";
}
#endif

} // namespace
} // namespace hr
