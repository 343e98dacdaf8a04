/*
 * Plays lateral courses into a LaneChangeCounter, frame by frame, and compares its final count
 * with the number each course should give. Together the courses pin down what counts as one move:
 * its size, a change of direction and a hold.
 */
#include "app/LaneChangeCounter.hpp"

#include "tests/support/CaseName.hpp"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace {

using hr::LaneChangeCounter;

// A lateral course as (seconds, metres) corners; the counter sees it at 60 frames a second, moving straight
// from one corner to the next.
struct Course {
    // Shown in failure messages in place of the corners.
    std::string name;
    std::vector<std::pair<double, double>> corners;
    int changes;
};

void PrintTo(const Course& c, std::ostream* os) {
    *os << c.name;
}

class LaneChanges : public ::testing::TestWithParam<Course> {};

TEST_P(LaneChanges, CountsMovesOfAMetreOrMore) {
    const Course& course = GetParam();
    LaneChangeCounter counter;
    for (std::size_t i = 0; i + 1 < course.corners.size(); ++i) {
        const auto [t0, x0] = course.corners[i];
        const auto [t1, x1] = course.corners[i + 1];
        // Rounded to the nearest whole number, since 0.3 seconds times 60 may come out just under
        // 18 and would otherwise be cut to 17.
        const int frames = static_cast<int>((t1 - t0) * 60.0 + 0.5);
        // Stops short of the segment's end: that corner is the first sample of the next segment,
        // so no corner is added twice. The last one is added after the loops.
        for (int f = 0; f < frames; ++f) {
            const double u = static_cast<double>(f) / frames;
            counter.add(t0 + u * (t1 - t0), x0 + u * (x1 - x0));
        }
    }
    counter.add(course.corners.back().first, course.corners.back().second);
    EXPECT_EQ(counter.count(), course.changes);
}

// A hold starts the measuring afresh: two steps of 0.9 with a hold between them count as nothing,
// though they add up to 1.8. Speed does not matter, as the drift of 1.2 over three seconds counts.
// Turning back by 0.5 does not split a move, but each full swing of the zig-zag is a new one.
INSTANTIATE_TEST_SUITE_P(
    Courses, LaneChanges,
    ::testing::Values(
        Course{"straight", {{0, 0}, {10, 0}}, 0},
        Course{
            "sway inside the dead band", {{0, 0}, {0.3, 0.8}, {0.6, -0.1}, {0.9, 0.8}, {1.2, 0}, {3, 0}}, 0},
        Course{"one move right", {{0, 0}, {1, 0}, {1.3, 2}, {4, 2}}, 1},
        Course{"one move left", {{0, 0}, {1, 0}, {1.3, -2}, {4, -2}}, 1},
        Course{"right and straight back", {{0, 0}, {0.3, 2}, {0.6, 0}, {3, 0}}, 2},
        Course{"right, hold, right again", {{0, 0}, {0.3, 1.5}, {1.5, 1.5}, {1.8, 3}, {4, 3}}, 2},
        Course{"right in one go through two lanes", {{0, 0}, {0.6, 3}, {3, 3}}, 1},
        Course{"two short steps with a hold", {{0, 0}, {0.2, 0.9}, {1.5, 0.9}, {1.7, 1.8}, {4, 1.8}}, 0},
        Course{"a slow drift of more than a metre", {{0, 0}, {3, 1.2}, {5, 1.2}}, 1},
        Course{"zig-zag across the road", {{0, 0}, {0.3, 3}, {0.6, -3}, {0.9, 3}, {1.2, -3}, {3, -3}}, 4},
        Course{"a small turn back inside a move", {{0, 0}, {0.3, 2}, {0.4, 1.5}, {0.7, 3}, {3, 3}}, 1}),
    hr::CaseName{});

} // namespace
