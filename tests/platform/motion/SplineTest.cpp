/*
 * Builds splines from lists of control points and checks what they return when asked by distance
 * along the curve. Straight lines and a circle give answers known in advance, while the winding
 * kRoad stands for an ordinary path and is checked for constant speed, unit tangents and passing
 * through its points. The remaining tests feed out-of-range distances, duplicate or NaN points and
 * lists too short to form a curve. In each test build() comes first, and length() then bounds the
 * distances passed to positionAt() and tangentAt().
 */
#include "platform/motion/Spline.hpp"

#include <glm/geometric.hpp>
#include <glm/gtc/constants.hpp>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace hr {
namespace {

bool isFinite(const glm::vec3& v) {
    return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z);
}

// Returns count + 1 points in the XZ plane, because the first position is repeated at a full turn:
// a count of 48 gives 49 points, 7.5 degrees apart.
std::vector<glm::vec3> circle(float radius, int count) {
    std::vector<glm::vec3> points;
    for (int i = 0; i <= count; ++i) { // the last point closes the loop onto the first
        const float angle = glm::two_pi<float>() * static_cast<float>(i) / static_cast<float>(count);
        points.emplace_back(radius * std::cos(angle), 0.0f, radius * std::sin(angle));
    }
    return points;
}

// A winding road: uneven spacing, climbs, and curves of both signs.
const std::vector<glm::vec3> kRoad = {{0, 0, 0},   {0, 0, 12},  {3, 1, 20},  {12, 2, 26}, {20, 2, 27},
                                      {30, 1, 35}, {31, 0, 50}, {25, 0, 58}, {15, 0, 61}, {14, 0, 62}};

TEST(SplineTest, StraightPathsAreExact) {
    struct Case {
        const char* name;
        std::vector<float> xs; // control points along the line x = xs[i]
    };
    const Case kCases[] = {
        {"two points", {0.0f, 10.0f}},
        {"even spacing", {0.0f, 2.0f, 4.0f, 6.0f}},
        {"uneven spacing", {0.0f, 0.5f, 7.0f, 8.0f, 20.0f}},
    };
    const glm::vec3 origin(1.0f, 2.0f, 3.0f);
    // The direction is normalised so that the xs values are real distances, which makes the
    // expected length simply last minus first, 20 in the uneven case.
    const glm::vec3 direction = glm::normalize(glm::vec3(1.0f, 0.0f, -2.0f));
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        std::vector<glm::vec3> points;
        for (float x : c.xs)
            points.push_back(origin + x * direction);
        Spline spline;
        spline.build(points);
        ASSERT_FALSE(spline.empty());
        const float length = c.xs.back() - c.xs.front();
        EXPECT_NEAR(spline.length(), length, 1e-4f * length);
        for (float d = 0.0f; d <= length; d += length / 37.0f) {
            const glm::vec3 expected = origin + (c.xs.front() + d) * direction;
            // Within the arc-length table's resolution: about a millimetre where spacing jumps twelvefold.
            EXPECT_NEAR(glm::distance(spline.positionAt(d), expected), 0.0f, 1e-4f * length) << "at " << d;
            EXPECT_NEAR(glm::dot(spline.tangentAt(d), direction), 1.0f, 1e-5f) << "at " << d;
        }
    }
}

TEST(SplineTest, CircleLengthAndShape) {
    constexpr float kRadius = 25.0f;
    Spline spline;
    spline.build(circle(kRadius, 48));
    // Radius 25 gives a circumference of about 157.1, so the curve may be off by roughly 1.57 and
    // still pass.
    EXPECT_NEAR(spline.length(), glm::two_pi<float>() * kRadius, 0.01f * glm::two_pi<float>() * kRadius);
    for (float d = 0.0f; d < spline.length(); d += 0.5f)
        ASSERT_NEAR(glm::length(spline.positionAt(d)), kRadius, 0.01f * kRadius) << "at " << d;
}

TEST(SplineTest, PassesThroughEveryControlPoint) {
    Spline spline;
    spline.build(kRoad);
    for (const glm::vec3& p : kRoad) {
        float nearest = std::numeric_limits<float>::max();
        // Samples lie 0.01 apart, so one falls within about 0.005 of each control point on the
        // curve, which leaves room under the 0.01 limit below.
        for (float d = 0.0f; d <= spline.length(); d += 0.01f)
            nearest = std::min(nearest, glm::distance(spline.positionAt(d), p));
        EXPECT_LT(nearest, 0.01f) << p.x << "," << p.y << "," << p.z;
    }
    EXPECT_EQ(spline.positionAt(0.0f), kRoad.front());
    EXPECT_LT(glm::distance(spline.positionAt(spline.length()), kRoad.back()), 1e-4f);
}

TEST(SplineTest, ConstantSpeedCoversTheExpectedArc) {
    // What the path follower does each frame: distance = speed * time.
    constexpr float kSpeed = 14.0f;
    constexpr float kDt = 1.0f / 60.0f;
    Spline spline;
    spline.build(kRoad);
    // The cast rounds down, which keeps the last query on the curve. A query past the end would be
    // clamped and make the final step too short.
    const int frames = static_cast<int>(spline.length() / (kSpeed * kDt));
    // Each frame covers 14 / 60, about 0.233 units, so over 300 frames means a road of more than
    // 70 units, long enough to cross its uneven spacing.
    ASSERT_GT(frames, 300);

    double travelled = 0.0;
    glm::vec3 previous = spline.positionAt(0.0f);
    for (int frame = 1; frame <= frames; ++frame) {
        const glm::vec3 p = spline.positionAt(kSpeed * kDt * static_cast<float>(frame));
        const float step = glm::distance(p, previous);
        // Uneven speed would show up as a lurch in a single frame even when the total comes out right.
        ASSERT_NEAR(step, kSpeed * kDt, 0.01f * kSpeed * kDt) << "frame " << frame;
        travelled += step;
        previous = p;
    }
    const double expected = kSpeed * kDt * frames;
    EXPECT_NEAR(travelled, expected, 0.01 * expected);
}

TEST(SplineTest, TangentsAreUnitAndFollowTheCurve) {
    Spline spline;
    spline.build(kRoad);
    constexpr float kH = 0.01f;
    // Starts and stops kH inside the ends so that both chord samples stay in range. The chord over
    // 0.02 units serves as an independent estimate of the tangent.
    for (float d = kH; d < spline.length() - kH; d += 0.25f) {
        const glm::vec3 tangent = spline.tangentAt(d);
        ASSERT_NEAR(glm::length(tangent), 1.0f, 1e-5f) << "at " << d;
        const glm::vec3 chord = glm::normalize(spline.positionAt(d + kH) - spline.positionAt(d - kH));
        ASSERT_GT(glm::dot(tangent, chord), 0.999f) << "at " << d;
    }
}

TEST(SplineTest, QueriesClampToTheEnds) {
    Spline spline;
    spline.build(kRoad);
    const float length = spline.length();
    EXPECT_EQ(spline.positionAt(-5.0f), spline.positionAt(0.0f));
    EXPECT_EQ(spline.positionAt(length + 100.0f), spline.positionAt(length));
    EXPECT_EQ(spline.positionAt(std::numeric_limits<float>::infinity()), spline.positionAt(length));
    // NaN compares false with everything, so a clamp written with plain comparisons could let it
    // through. The rule is that NaN counts as the start.
    EXPECT_EQ(spline.positionAt(std::numeric_limits<float>::quiet_NaN()), spline.positionAt(0.0f));
    EXPECT_EQ(spline.tangentAt(-1.0f), spline.tangentAt(0.0f));
    EXPECT_EQ(spline.tangentAt(length * 2.0f), spline.tangentAt(length));
    // Ends head along the first and last chords.
    EXPECT_GT(glm::dot(spline.tangentAt(0.0f), glm::normalize(kRoad[1] - kRoad[0])), 0.999f);
    EXPECT_GT(glm::dot(spline.tangentAt(length), glm::normalize(kRoad[9] - kRoad[8])), 0.999f);
}

TEST(SplineTest, DuplicateAndBadPointsAreDropped) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    std::vector<glm::vec3> messy;
    for (const glm::vec3& p : kRoad) {
        messy.push_back(p);
        messy.push_back(p); // doubled, as an editor that snaps points might produce
    }
    // Index 5 falls between the two copies of kRoad[2], so those duplicates are separated by the
    // NaN point and must still collapse into one. This insertion runs first because the one at
    // index 2 shifts later elements.
    messy.insert(messy.begin() + 5, glm::vec3(nan, 0.0f, 0.0f));
    // Lands just after both copies of the first point and differs from them by a millionth, so
    // exact comparison alone would keep it.
    messy.insert(messy.begin() + 2, kRoad[0] + glm::vec3(0.0f, 1e-6f, 0.0f));

    Spline clean;
    clean.build(kRoad);
    Spline spline;
    spline.build(messy);
    EXPECT_FLOAT_EQ(spline.length(), clean.length());
    for (float d = 0.0f; d <= spline.length(); d += 0.1f) {
        ASSERT_TRUE(isFinite(spline.positionAt(d))) << "at " << d;
        ASSERT_TRUE(isFinite(spline.tangentAt(d))) << "at " << d;
        ASSERT_LT(glm::distance(spline.positionAt(d), clean.positionAt(d)), 1e-4f) << "at " << d;
    }
}

// An empty spline still answers queries: length 0, the single known point or the origin as
// position, and a unit tangent, so callers can normalise or orient by it without a special case.
TEST(SplineTest, FewerThanTwoDistinctPointsGiveAnEmptySpline) {
    struct Case {
        const char* name;
        std::vector<glm::vec3> points;
        glm::vec3 position;
    };
    const Case kCases[] = {
        {"none", {}, glm::vec3(0.0f)},
        {"one", {{1, 2, 3}}, {1, 2, 3}},
        {"one repeated", {{1, 2, 3}, {1, 2, 3}, {1, 2, 3}}, {1, 2, 3}},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        Spline spline;
        spline.build(kRoad); // rebuilding must drop the old curve entirely
        spline.build(c.points);
        EXPECT_TRUE(spline.empty());
        EXPECT_EQ(spline.length(), 0.0f);
        EXPECT_EQ(spline.positionAt(3.0f), c.position);
        EXPECT_NEAR(glm::length(spline.tangentAt(3.0f)), 1.0f, 1e-6f);
    }
}

} // namespace
} // namespace hr
