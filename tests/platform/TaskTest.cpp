/*
 * Checks how the engine runs coroutine tasks: startTask runs the body to its first co_await, and
 * engine.frame resumes it once enough game time has passed. A stop, a deactivated owner or the
 * removal of the coroutine's own component ends it. Ticker records the game time at each step, so
 * the number of ticks tells how many steps ran.
 */
#include "platform/Task.hpp"
#include "platform/Engine.hpp"
#include "platform/Node.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace hr {
namespace {

constexpr double kFrame120 = 1.0 / 120.0;

struct Ticker : Component {
    std::vector<double> ticks;
    TaskHandle self;
    int stopAfter = -1;
    Task tickEvery(double seconds) {
        for (;;) {
            ticks.push_back(time().gameTime());
            // self is assigned from startTask's return value, which comes after the first step.
            // From the second tick on it names this task; on the first it still holds the earlier
            // handle.
            if (stopAfter >= 0 && static_cast<int>(ticks.size()) >= stopAfter) engine().stopTask(self);
            co_await wait(seconds);
        }
    }
};

class TaskTest : public ::testing::Test {
protected:
    // Must stay the first member: node and ticker refer into its scene and are initialised in
    // declaration order.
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
    frames(5);
    EXPECT_EQ(ticker.ticks.size(), 1u);
    frames(1);
    EXPECT_EQ(ticker.ticks.size(), 2u) << "0.05 s is exactly 6 frames at 120 fps";
    frames(60);
    // 60 frames are 10 waits of 6 frames, so 2 ticks become 12.
    EXPECT_EQ(ticker.ticks.size(), 12u);
}

TEST_F(TaskTest, WaitHasNoCarryOverAtSixtyFps) {
    ticker.self = engine.startTask(ticker, ticker.tickEvery(0.075));
    for (int i = 0; i < 50; ++i)
        engine.frame(1.0 / 60.0);
    // 0.075 s resumes after 5 frames (0.0833 s) each time: 1 + 50/5 ticks.
    EXPECT_EQ(ticker.ticks.size(), 11u);
}

TEST_F(TaskTest, WaitsHoldWhileTimeIsFrozen) {
    ticker.self = engine.startTask(ticker, ticker.tickEvery(0.05));
    engine.time().setTimeScale(0.0f);
    // None of these frames counts toward the wait, so the full 6 are still needed once time runs
    // again.
    frames(600);
    EXPECT_EQ(ticker.ticks.size(), 1u);
    engine.time().setTimeScale(1.0f);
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
    ticker.stopAfter = 2;
    ticker.self = engine.startTask(ticker, ticker.tickEvery(0.05));
    // The second tick comes at frame 6 and stops its own task. That step still reaches its
    // co_await but is not resumed.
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
    // 0.01 s lies between one frame (0.0083 s) and two (0.0167 s), so the second frame resumes the
    // body and it returns.
    frames(2);
    EXPECT_FALSE(engine.tasks().running(h)) << "ran to its end";
}

TEST_F(TaskTest, DeactivatingTheOwnerStopsItsTasks) {
    ticker.self = engine.startTask(ticker, ticker.tickEvery(0.05));
    node.setActive(false);
    EXPECT_FALSE(engine.tasks().running(ticker.self));
    // Reactivating the node does not bring the task back.
    node.setActive(true);
    frames(60);
    EXPECT_EQ(ticker.ticks.size(), 1u);
}

TEST_F(TaskTest, TaskOfARemovedSubjectNeverResumes) {
    // The owner is one component, the coroutine belongs to another (like a body draining an obstacle).
    Node& other = engine.scene().createNode("other");
    auto& subject = other.addComponent<Ticker>();
    TaskHandle h = engine.startTask(ticker, subject.tickEvery(0.05));
    // The owner lives on, but the coroutine works on subject, which goes with its node; resuming
    // it would touch a dead component.
    engine.scene().destroy(other);
    frames(60);
    EXPECT_FALSE(engine.tasks().running(h));
}

TEST_F(TaskTest, ManyStartsAndStopsReuseSlotsWithoutConfusingHandles) {
    std::vector<TaskHandle> old;
    for (int round = 0; round < 20; ++round) {
        TaskHandle h = engine.startTask(ticker, ticker.tickEvery(0.05));
        // Three frames are half a wait, so each task is stopped while still waiting.
        frames(3);
        engine.stopTask(h);
        old.push_back(h);
    }
    TaskHandle live = engine.startTask(ticker, ticker.tickEvery(0.05));
    // These handles are stale. Even if one refers to the slot that live now occupies, stopping it
    // must not reach the live task.
    for (const TaskHandle& h : old)
        engine.stopTask(h);
    EXPECT_TRUE(engine.tasks().running(live));
    EXPECT_EQ(engine.tasks().activeCount(), 1u);
}

} // namespace
} // namespace hr
