#include <gtest/gtest.h>

#include "platform/core/Profiler.hpp"
#include "platform/render/StatsOverlay.hpp"
#include "tests/support/AllocationScope.hpp"

#include <string>
#include <vector>

namespace hr {
namespace {

constexpr float kWidth = 540.0f;
constexpr float kHeight = 960.0f;
const UiScreenRect kWholeScreen{0.0f, 0.0f, kWidth, kHeight};

bool overlaps(const UiRectItem& a, float x, float y, float w, float h) {
    return a.x < x + w && x < a.x + a.w && a.y < y + h && y < a.y + a.h;
}

UiRectItem button(float x, float y, float w, float h) {
    UiRectItem r;
    r.x = x;
    r.y = y;
    r.w = w;
    r.h = h;
    return r;
}

UiTextItem label(float x, float y, float w, float h) {
    UiTextItem t;
    t.x = x;
    t.y = y;
    t.w = w;
    t.h = h;
    t.text = "Settings";
    return t;
}

enum class Where { BottomLeft, TopLeft, BottomRight, TopRight };

Where whereIs(const UiRectItem& box) {
    const bool left = box.x + box.w / 2 < kWidth / 2;
    const bool top = box.y + box.h / 2 < kHeight / 2;
    return top ? (left ? Where::TopLeft : Where::TopRight) : (left ? Where::BottomLeft : Where::BottomRight);
}

struct PlaceCase {
    const char* name;
    std::vector<UiItem> ui;
    Where expected;
};

TEST(StatsOverlayTest, GoesToACornerNoUiElementCovers) {
    const PlaceCase cases[] = {
        {"nothing on the screen", {}, Where::BottomLeft},
        {"a button in the bottom left corner", {button(10, 860, 160, 80)}, Where::TopLeft},
        {"only its text there (a text-only button)", {label(20, 870, 140, 60)}, Where::TopLeft},
        {"pause button top right, age bar in the middle, a button bottom left",
         {button(430, 20, 90, 90), button(140, 416, 200, 44), button(10, 860, 160, 80)},
         Where::TopLeft},
        {"every corner taken (a start screen): along the left edge, above its button",
         {button(10, 860, 160, 80), button(370, 860, 160, 80), label(0, 20, 540, 120),
          button(430, 20, 90, 90)},
         Where::BottomLeft},
        {"every corner taken but the bottom right",
         {button(0, 0, 540, 200), button(0, 760, 270, 200)},
         Where::BottomRight},
        // A panel as big as half the screen is a backdrop: the readout may lie on it.
        {"a full-screen panel behind everything", {button(0, 0, 540, 960)}, Where::BottomLeft},
        {"an invisible rectangle",
         {[] {
             UiRectItem r = button(10, 860, 160, 80);
             r.color.w = 0.0f;
             return r;
         }()},
         Where::BottomLeft},
    };
    for (const PlaceCase& c : cases) {
        SCOPED_TRACE(c.name);
        StatsOverlay overlay;
        FrameData frame;
        frame.ui = c.ui;
        overlay.draw(frame, kWidth, kHeight, kWholeScreen);
        EXPECT_EQ(whereIs(overlay.lastBox()), c.expected);
        for (const UiItem& item : c.ui) {
            if (const auto* r = std::get_if<UiRectItem>(&item);
                r && r->color.w > 0 && r->w * r->h < kWidth * kHeight / 2) {
                EXPECT_FALSE(overlaps(overlay.lastBox(), r->x, r->y, r->w, r->h));
            }
        }
        // The game's items come first and stay as they were; the readout is drawn over them.
        ASSERT_GT(frame.ui.size(), c.ui.size());
        for (std::size_t i = 0; i < c.ui.size(); ++i)
            EXPECT_EQ(frame.ui[i].index(), c.ui[i].index());
    }
}

// A scene's lists grow a little most frames (particles above all); the readout's copy of them must not
// reallocate each time they do.
TEST(StatsOverlayTest, CopiesGrowingListsWithoutReallocatingEveryFrame) {
#if !defined(HR_COUNTS_ALLOCATIONS)
    GTEST_SKIP() << "allocations are counted in sanitizer builds only";
#else
    StatsOverlay overlay;
    FrameData built;
    built.particles.reserve(600);
    built.ui.reserve(600);
    overlay.over(built, kWidth, kHeight, kWholeScreen, nullptr, nullptr);
    AllocationScope scope;
    ASSERT_TRUE(scope.available);
    for (int frame = 0; frame < 500; ++frame) {
        built.particles.emplace_back();
        built.ui.emplace_back(button(10, 10, 20, 20));
        overlay.over(built, kWidth, kHeight, kWholeScreen, nullptr, nullptr);
    }
    // Doubling: a handful per list over 500 frames of growth, where exact-size copies took 1000.
    EXPECT_LE(scope.allocations(), 24);
#endif
}

TEST(StatsOverlayTest, StaysInsideTheSafeAreaAndOnTheScreen) {
    const struct {
        const char* name;
        float width, height;
        UiScreenRect safe;
    } cases[] = {
        {"phone portrait, notch and home bar", 540, 960, {0, 44, 540, 882}},
        {"desktop landscape", 1920, 1080, {0, 0, 1920, 1080}},
        {"rounded corners on every side", 1080, 1920, {30, 90, 1020, 1780}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        StatsOverlay overlay;
        FrameData frame;
        overlay.draw(frame, c.width, c.height, c.safe);
        const UiRectItem& box = overlay.lastBox();
        EXPECT_GE(box.x, c.safe.x);
        EXPECT_GE(box.y, c.safe.y);
        EXPECT_LE(box.x + box.w, c.safe.x + c.safe.width);
        EXPECT_LE(box.y + box.h, c.safe.y + c.safe.height);
        // Small enough to leave the game visible: under a sixth of the screen.
        EXPECT_LT(box.w * box.h, c.width * c.height / 6.0f);
    }
}

TEST(StatsOverlayTest, KeepsItsCornerUntilSomethingCoversIt) {
    StatsOverlay overlay;
    FrameData frame;
    frame.ui = {button(10, 860, 160, 80)};
    overlay.draw(frame, kWidth, kHeight, kWholeScreen);
    ASSERT_EQ(whereIs(overlay.lastBox()), Where::TopLeft);
    // The button slides away: the readout does not jump back.
    frame.ui.clear();
    overlay.draw(frame, kWidth, kHeight, kWholeScreen);
    EXPECT_EQ(whereIs(overlay.lastBox()), Where::TopLeft);
    // A panel comes in over it: it moves to a clear corner.
    frame.ui = {button(0, 0, 540, 300)};
    overlay.draw(frame, kWidth, kHeight, kWholeScreen);
    EXPECT_EQ(whereIs(overlay.lastBox()), Where::BottomLeft);
    for (const UiItem& item : frame.ui) {
        if (const auto* text = std::get_if<UiTextItem>(&item)) {
            EXPECT_FALSE(overlaps(button(0, 0, 540, 300), text->x, text->y, text->w, text->h)) << text->text;
        }
    }
}

StatsOverlay::Sample frameOf(double ms, double logic = 0.0) {
    StatsOverlay::Sample s;
    s.frame = ms;
    s.logic = logic;
    return s;
}

TEST(StatsOverlayTest, FiguresCoverTheLastSecondOnly) {
    StatsOverlay overlay;
    overlay.setShown(true);
    // A slow start (one 100 ms frame with 40 ms of logic), then 1.2 s of steady 20 ms frames.
    overlay.addFrame(frameOf(100.0, 40.0));
    for (int i = 0; i < 60; ++i)
        overlay.addFrame(frameOf(20.0, 2.0 + (i == 55 ? 3.0 : 0.0)));
    using C = StatsOverlay::Column;
    EXPECT_DOUBLE_EQ(overlay.figure(&StatsOverlay::Sample::frame, C::Last), 20.0);
    EXPECT_DOUBLE_EQ(overlay.figure(&StatsOverlay::Sample::frame, C::Worst), 20.0); // the 100 ms is gone
    EXPECT_DOUBLE_EQ(overlay.figure(&StatsOverlay::Sample::frame, C::Average), 20.0);
    EXPECT_DOUBLE_EQ(overlay.figure(&StatsOverlay::Sample::logic, C::Worst), 5.0);
    EXPECT_EQ(overlay.framesPerSecond(), 50);
    // One frame longer than the whole second still shows as the last and the worst.
    overlay.addFrame(frameOf(1500.0));
    EXPECT_EQ(overlay.framesPerSecond(), 1);
    EXPECT_DOUBLE_EQ(overlay.figure(&StatsOverlay::Sample::frame, C::Worst), 1500.0);
    // Hidden and shown again, it starts over.
    overlay.setShown(false);
    overlay.setShown(true);
    EXPECT_EQ(overlay.framesPerSecond(), 0);
    EXPECT_DOUBLE_EQ(overlay.figure(&StatsOverlay::Sample::frame, C::Worst), 0.0);
}

TEST(StatsOverlayTest, SplitsTheEngineFrameIntoLogicAndPhysics) {
    Profiler profiler;
    profiler.start(Profiler::kDefaultCapacity, 2);
    profiler.beginFrame();
    profiler.begin(StatsOverlay::kEngineSlice);
    profiler.begin(StatsOverlay::kPhysicsSlice);
    profiler.end();
    profiler.end();
    profiler.begin(StatsOverlay::kRenderSlice);
    profiler.end();
    profiler.endFrame();
    RenderStats counts;
    counts.drawCalls = 12;
    counts.triangles = 3400;
    const StatsOverlay::Sample s = StatsOverlay::sampleFrom(profiler, 0.016, counts, 321);
    EXPECT_DOUBLE_EQ(s.frame, 16.0);
    const double engine = profiler.lastFrameTotal(StatsOverlay::kEngineSlice).micros / 1000.0;
    EXPECT_GT(engine, 0.0);
    EXPECT_NEAR(s.logic + s.physics, engine, 1e-9);
    EXPECT_GE(s.render, 0.0);
    EXPECT_EQ(s.gpu, 0.0); // no swap slice: nothing to show
    EXPECT_EQ(s.counts.drawCalls, 12);
    EXPECT_EQ(s.liveNodes, 321u);
}

} // namespace
} // namespace hr
