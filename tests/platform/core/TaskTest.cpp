#include "platform/core/Task.hpp"
#include "platform/core/Engine.hpp"
#include "platform/core/Node.hpp"
#include "tests/support/AllocationScope.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

namespace hr {
namespace {

constexpr double kFrame120 = 1.0 / 120.0;

struct Ticker : Component {
    std::vector<double> ticks;
    std::vector<std::uint64_t> tickFrames; // the frame each tick ran in (0: before the first frame)
    TaskHandle self;
    // A negative value never stops the loop.
    int stopAfter = -1;
    Task tickEvery(double seconds) {
        for (;;) {
            ticks.push_back(time().gameTime());
            tickFrames.push_back(time().frameCount());
            // self is assigned only after startTask() has returned, so the first step still sees
            // the old handle. Stopping does not leave the coroutine at this point either: the step
            // runs on to the co_await and is not resumed from there.
            if (stopAfter >= 0 && static_cast<int>(ticks.size()) >= stopAfter) engine().stopTask(self);
            co_await wait(seconds);
        }
    }
};

class TaskTest : public ::testing::Test {
protected:
    Engine engine;
    Node& node = engine.scene().createNode("n");
    Ticker& ticker = node.addComponent<Ticker>();
    void frames(int n, double dt = kFrame120) {
        for (int i = 0; i < n; ++i)
            engine.frame(dt);
    }
};

TEST_F(TaskTest, RunsToFirstWaitInsideStartAndResumesOnWholeFrames) {
    ticker.self = engine.startTask(ticker, ticker.tickEvery(0.05));
    ASSERT_EQ(ticker.ticks.size(), 1u) << "the first step runs inside startTask";
    // Five frames are 0.042 s, still short of 0.05 s. After the sixth, 60 more frames add 0.5 s,
    // which is ten further ticks: 2 + 10 = 12.
    frames(5);
    EXPECT_EQ(ticker.ticks.size(), 1u);
    frames(1);
    EXPECT_EQ(ticker.ticks.size(), 2u) << "0.05 s is exactly 6 frames at 120 fps";
    frames(60);
    EXPECT_EQ(ticker.ticks.size(), 12u);
}

struct Pace {
    int fps;
    double seconds;
};

void PrintTo(const Pace& pace, std::ostream* os) {
    *os << pace.fps << " fps, every " << pace.seconds << " s";
}

class WaitSchedule : public TaskTest, public ::testing::WithParamInterface<Pace> {};

// The n-th wait of a loop ends n waits after the start whatever frames it resumed in, so the tick lands in
// the first frame at or after that time: 0.075 s at 60 fps goes 5, 4, 5, 4 frames, and 50 waits take 3.75 s.
// Waits shorter than a frame tick more than once in some frames.
TEST_P(WaitSchedule, EveryWaitEndsOnTheLoopsScheduleNotTheFrameItResumedIn) {
    const Pace pace = GetParam();
    constexpr int kWaits = 50;
    // Rounds the end of wait n up to a whole frame: at 60 fps and 0.075 s, n = 1 gives 4.5, so
    // frame 5, and n = 2 gives frame 9. The small subtraction keeps a product that rounding left
    // just above a whole number from moving up a frame.
    const auto frameOf = [&](int n) {
        return static_cast<std::uint64_t>(std::ceil(n * pace.seconds * pace.fps - 1e-6));
    };
    ticker.self = engine.startTask(ticker, ticker.tickEvery(pace.seconds));
    // Stops exactly at the frame of the last wait, so a tick that comes late is missing from the
    // count of 51: the one at the start plus 50.
    frames(static_cast<int>(frameOf(kWaits)), 1.0 / pace.fps);
    ASSERT_EQ(ticker.tickFrames.size(), static_cast<std::size_t>(kWaits + 1));
    for (int n = 1; n <= kWaits; ++n)
        EXPECT_EQ(ticker.tickFrames[static_cast<std::size_t>(n)], frameOf(n)) << "wait " << n;
    EXPECT_GE(ticker.ticks.back(), kWaits * pace.seconds - 1e-6);
    EXPECT_LT(ticker.ticks.back(), kWaits * pace.seconds + 1.0 / pace.fps);
}

INSTANTIATE_TEST_SUITE_P(TaskTest, WaitSchedule,
                         ::testing::Values(Pace{24, 0.05}, Pace{30, 0.05}, Pace{60, 0.05}, Pace{120, 0.05},
                                           Pace{24, 0.075}, Pace{30, 0.075}, Pace{60, 0.075},
                                           Pace{120, 0.075}, Pace{24, 0.02}, Pace{30, 0.02}, Pace{60, 0.02},
                                           Pace{120, 0.02}),
                         [](const auto& info) {
                             // Test names may not contain a decimal point, so the wait is given in
                             // whole milliseconds, as in At60fpsEvery75ms.
                             return "At" + std::to_string(info.param.fps) + "fpsEvery" +
                                    std::to_string(std::lround(info.param.seconds * 1000.0)) + "ms";
                         });

TEST_F(TaskTest, ALongFrameResumesATaskAtMostEightTimesAndTheRestComeNextFrame) {
    ticker.self = engine.startTask(ticker, ticker.tickEvery(0.01));
    engine.frame(0.2); // twenty waits end within it
    EXPECT_EQ(ticker.ticks.size(), 1u + 8u);
    // Of the twenty waits over by 0.2 s, eight ran in the first frame, eight run here and the last
    // four in the next. The clock then stands at 0.203 s after the fourth frame, and the final
    // 0.007 s brings it to 0.21 s.
    engine.frame(0.001);
    EXPECT_EQ(ticker.ticks.size(), 1u + 16u) << "the schedule is kept: eight more of the waits already over";
    engine.frame(0.001);
    EXPECT_EQ(ticker.ticks.size(), 1u + 20u);
    engine.frame(0.001);
    EXPECT_EQ(ticker.ticks.size(), 1u + 20u) << "the next wait ends at 0.21 s";
    engine.frame(0.007);
    EXPECT_EQ(ticker.ticks.size(), 1u + 21u);
}

TEST_F(TaskTest, StoppedInsideACaughtUpStepItIsNotResumedAgainInThatFrame) {
    ticker.stopAfter = 3;
    ticker.self = engine.startTask(ticker, ticker.tickEvery(0.01));
    // Ten waits end in this frame and up to eight could be caught up, but the stop comes at the
    // third tick, after two resumes.
    engine.frame(0.1);
    EXPECT_EQ(ticker.ticks.size(), 3u);
    EXPECT_EQ(engine.tasks().activeCount(), 0u);
}

// The schedule belongs to the task: one started from another's step counts from the frame, not from the
// starter's wait end, and a reused slot carries nothing of the task that had it before.
TEST_F(TaskTest, StartedTasksCountFromTheFrameTime) {
    constexpr double kFrame24 = 1.0 / 24.0;
    struct Starter : Component {
        Ticker* ticker = nullptr;
        Task startAfter(double seconds) {
            co_await wait(seconds);
            ticker->self = engine().startTask(*ticker, ticker->tickEvery(0.05));
        }
    };
    auto& starter = node.addComponent<Starter>();
    starter.ticker = &ticker;
    engine.startTask(starter, starter.startAfter(0.05));
    frames(5, kFrame24);
    // Started at frame 2 (0.083 s, the starter's wait ended at 0.05 s): ticks then at 0.133 and 0.183 s.
    EXPECT_EQ(ticker.tickFrames, (std::vector<std::uint64_t>{2, 4, 5}));

    engine.stopTask(ticker.self);
    // Time moves on while no task runs, so a schedule left in the slot would be long overdue and
    // show as a burst of ticks. The new task starts at frame 15, and its waits end at 16.2 and
    // 17.4 frames: 17 and 18.
    frames(10, kFrame24);
    ticker.tickFrames.clear();
    ticker.self = engine.startTask(ticker, ticker.tickEvery(0.05));
    frames(3, kFrame24);
    EXPECT_EQ(ticker.tickFrames, (std::vector<std::uint64_t>{15, 17, 18}));
}

TEST_F(TaskTest, WaitsHoldWhileTimeIsFrozen) {
    ticker.self = engine.startTask(ticker, ticker.tickEvery(0.05));
    engine.time().setTimeScale(0.0f);
    frames(600);
    EXPECT_EQ(ticker.ticks.size(), 1u);
    engine.time().setTimeScale(1.0f);
    // The whole six frames are needed after the thaw; the 600 frozen ones count for nothing.
    frames(6);
    EXPECT_EQ(ticker.ticks.size(), 2u);
}

TEST_F(TaskTest, StopThroughHandleAndStopAgainDoesNothing) {
    ticker.self = engine.startTask(ticker, ticker.tickEvery(0.05));
    EXPECT_TRUE(engine.tasks().running(ticker.self));
    engine.stopTask(ticker.self);
    engine.stopTask(ticker.self);
    engine.stopTask(TaskHandle{});
    EXPECT_FALSE(engine.tasks().running(ticker.self));
    frames(60);
    EXPECT_EQ(ticker.ticks.size(), 1u);
}

TEST_F(TaskTest, StopFromInsideItsOwnStepFinishesTheStep) {
    // The second tick is the first one that sees a valid self, so this is the earliest step that
    // can stop its own task.
    ticker.stopAfter = 2;
    ticker.self = engine.startTask(ticker, ticker.tickEvery(0.05));
    frames(60);
    EXPECT_EQ(ticker.ticks.size(), 2u);
    EXPECT_EQ(engine.tasks().activeCount(), 0u);
}

TEST_F(TaskTest, StopInsideTheStartCallLeavesAStaleHandle) {
    ticker.stopAfter = 1;
    ticker.self = TaskHandle{};
    struct Immediate : Component {
        TaskHandle* out = nullptr;
        Task body() {
            engine().stopTask(*out);
            co_await wait(0.01);
        }
    };
    auto& imm = node.addComponent<Immediate>();
    TaskHandle h;
    imm.out = &h; // empty while the first step runs: stopping it does nothing, the task lives on
    h = engine.startTask(imm, imm.body());
    EXPECT_TRUE(engine.tasks().running(h));
    // One frame is 0.0083 s, short of the 0.01 s wait; the second passes it, and the body then
    // returns.
    frames(2);
    EXPECT_FALSE(engine.tasks().running(h)) << "ran to its end";
}

TEST_F(TaskTest, DeactivatingTheOwnerStopsItsTasks) {
    ticker.self = engine.startTask(ticker, ticker.tickEvery(0.05));
    node.setActive(false);
    EXPECT_FALSE(engine.tasks().running(ticker.self));
    // Switching the owner back on does not revive a stopped task, so the count stays at the tick
    // from startTask().
    node.setActive(true);
    frames(60);
    EXPECT_EQ(ticker.ticks.size(), 1u);
}

TEST_F(TaskTest, TaskOfARemovedSubjectNeverResumes) {
    // The owner is one component, the coroutine belongs to another (like a body draining an obstacle).
    Node& other = engine.scene().createNode("other");
    auto& subject = other.addComponent<Ticker>();
    TaskHandle h = engine.startTask(ticker, subject.tickEvery(0.05));
    // The owner stays alive and active, so only the loss of the subject can end the task. The
    // removal is done at the end of the first frame, well before the 0.05 s wait is over; a resume
    // after that would run on a component that is gone.
    engine.scene().destroy(other);
    frames(60);
    EXPECT_FALSE(engine.tasks().running(h));
}

TEST_F(TaskTest, ManyStartsAndStopsReuseSlotsWithoutConfusingHandles) {
    std::vector<TaskHandle> old;
    for (int round = 0; round < 20; ++round) {
        TaskHandle h = engine.startTask(ticker, ticker.tickEvery(0.05));
        // Three frames are 0.025 s, so each task is still waiting when it is stopped.
        frames(3);
        engine.stopTask(h);
        old.push_back(h);
    }
    TaskHandle live = engine.startTask(ticker, ticker.tickEvery(0.05));
    // If handles were told apart by slot alone, one of these old ones could stop the live task.
    for (const TaskHandle& h : old)
        engine.stopTask(h);
    EXPECT_TRUE(engine.tasks().running(live));
    EXPECT_EQ(engine.tasks().activeCount(), 1u);
}

// A count-down like an obstacle's: a few waits, then done; it touches nothing that allocates.
struct CountDown : Component {
    int ticks = 0;
    Task run(int waits) {
        for (int i = 0; i < waits; ++i) {
            ++ticks;
            co_await wait(0.01);
        }
    }
};

// Not bound to a component: its frame comes from the heap, not from the engine's pool.
Task freeCountDown(int& ticks) {
    ++ticks;
    co_await wait(0.01);
    ++ticks;
}

TEST_F(TaskTest, FramesOfAComponentsTasksComeFromTheEnginesPoolAndGoBack) {
    auto& countDown = node.addComponent<CountDown>();
    const std::size_t before = engine.tasks().framePool().inUse();
    TaskHandle h = engine.startTask(countDown, countDown.run(3));
    EXPECT_EQ(engine.tasks().framePool().inUse(), before + 1);
    int freeTicks = 0;
    TaskHandle other = engine.startTask(countDown, freeCountDown(freeTicks));
    EXPECT_EQ(engine.tasks().framePool().inUse(), before + 1) << "a free coroutine's frame is the heap's";
    frames(10);
    EXPECT_FALSE(engine.tasks().running(h));
    EXPECT_FALSE(engine.tasks().running(other));
    EXPECT_EQ(countDown.ticks, 3);
    EXPECT_EQ(freeTicks, 2);
    EXPECT_EQ(engine.tasks().framePool().inUse(), before) << "an ended task gives its frame back";
    {
        Task never = countDown.run(1); // made and dropped without a start
        EXPECT_EQ(engine.tasks().framePool().inUse(), before + 1);
    }
    EXPECT_EQ(engine.tasks().framePool().inUse(), before);
}

#if defined(HR_COUNTS_ALLOCATIONS)
TEST_F(TaskTest, RestartingACountDownAllocatesNothingAfterTheFirstTime) {
    auto& countDown = node.addComponent<CountDown>();
    TaskHandle warm = engine.startTask(countDown, countDown.run(2));
    frames(1);
    engine.stopTask(warm);
    frames(1);
    AllocationScope scope;
    if (!scope.available) GTEST_SKIP() << "the sanitizer runtime offers no allocation hooks";
    for (int round = 0; round < 50; ++round) {
        TaskHandle h = engine.startTask(countDown, countDown.run(2));
        frames(1);
        if (round % 2 == 0) engine.stopTask(h); // stopped early or run to its end: both give the frame back
        frames(2);
    }
    EXPECT_EQ(scope.allocations(), 0);
}

// A fresh engine's first count-down (a level's first obstacle) finds a frame of its size waiting already.
TEST_F(TaskTest, TheFirstCountDownOfAFreshEngineAllocatesNothing) {
    auto& countDown = node.addComponent<CountDown>();
    AllocationScope scope;
    if (!scope.available) GTEST_SKIP() << "the sanitizer runtime offers no allocation hooks";
    TaskHandle h = engine.startTask(countDown, countDown.run(2));
    frames(1);
    EXPECT_TRUE(engine.tasks().running(h));
    EXPECT_EQ(scope.allocations(), 0);
}
#endif

} // namespace
} // namespace hr
