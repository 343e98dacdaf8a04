#include "platform/core/Engine.hpp"
#include "platform/core/Node.hpp"
#include "platform/core/Scene.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

namespace hr {
namespace {

// The scene's move log is how a reader that keeps what it computed from world transforms (the renderer's
// bounds) knows which nodes to look at again without reading every node: a move it misses leaves it stale.
class MoveLogTest : public ::testing::Test {
protected:
    // The slots noted since `mark`, sorted; empty with `readable` false when the log lost some of them.
    std::vector<std::uint32_t> since(std::uint64_t mark, bool& readable) const {
        std::vector<std::uint32_t> slots;
        readable = scene.movesSince(mark, [&](std::uint32_t slot) { slots.push_back(slot); });
        std::sort(slots.begin(), slots.end());
        return slots;
    }
    static std::uint32_t slotOf(const Node& node) { return node.ref().slotIndex(); }
    // Reads a node's world transform as a reader does, leaving it (and the chain above it) clean.
    static void read(const Node& node) { (void)node.worldMatrix(); }

    Engine engine;
    Scene& scene = engine.scene();
};

TEST_F(MoveLogTest, AMoveNotesTheNodeAndWhatHangsBelowItOnceUntilRead) {
    Node& parent = scene.createNode("parent");
    Node& child = scene.createNode("child", &parent);
    Node& other = scene.createNode("other");
    for (const Node* n : {&parent, &child, &other})
        read(*n);
    bool readable = false;

    const std::uint64_t mark = scene.moveMark();
    parent.setLocalPosition({1, 0, 0});
    parent.setLocalPosition({2, 0, 0});            // stale already: nothing new to say
    other.setLocalPosition(other.localPosition()); // no change at all
    EXPECT_EQ(since(mark, readable), (std::vector<std::uint32_t>{slotOf(parent), slotOf(child)}));
    EXPECT_TRUE(readable);

    // Once read, the next move is noted again; a second reader with its own mark sees only its part.
    read(child);
    const std::uint64_t later = scene.moveMark();
    child.setLocalScale({2, 2, 2});
    EXPECT_EQ(since(later, readable), std::vector<std::uint32_t>{slotOf(child)});
    EXPECT_EQ(since(mark, readable).size(), 3u) << "the first reader still sees everything since its mark";
}

TEST_F(MoveLogTest, AReaderThatFellBehindTheRingIsToldToLookAtEverything) {
    Node& node = scene.createNode("node");
    read(node);
    bool readable = true;
    const std::uint64_t mark = scene.moveMark();
    for (std::size_t i = 0; i < Scene::kMoveLog; ++i) {
        node.setLocalPosition({static_cast<float>(i + 1), 0, 0});
        read(node);
    }
    EXPECT_EQ(since(mark, readable).size(), Scene::kMoveLog) << "a full ring still holds every note";
    EXPECT_TRUE(readable);
    node.setLocalPosition({0, 5, 0});
    EXPECT_TRUE(since(mark, readable).empty());
    EXPECT_FALSE(readable) << "a note since the mark was written over";
    EXPECT_EQ(since(scene.moveMark(), readable).size(), 0u);
    EXPECT_TRUE(readable) << "a fresh mark reads again";
}

} // namespace
} // namespace hr
