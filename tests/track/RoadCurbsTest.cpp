#include <gtest/gtest.h>

#include <glm/gtc/quaternion.hpp>

#include <vector>

#include "track/RoadCurbs.hpp"

#include "platform/core/Engine.hpp"
#include "platform/core/Node.hpp"
#include "platform/core/Scene.hpp"
#include "platform/render/MeshRenderer.hpp"

namespace hr {
namespace {

// A road along a bend: straight, a quarter turn of radius about 40, straight again.
class RoadCurbsTest : public ::testing::Test {
protected:
    void build(bool drawing, float from = -5.0f, float to = 120.0f) {
        engine.setDrawing(drawing);
        Scene& scene = engine.scene();
        Node& path = scene.createNode("Path");
        const glm::vec3 points[] = {{0, 0, 0}, {0, 0, 30}, {12, 0, 58}, {40, 0, 70}, {80, 0, 70}};
        for (const glm::vec3& p : points)
            scene.createNode("p", &path).setWorldPosition(p);
        Node& road = scene.createNode("Road");
        curbs = &road.addComponent<RoadCurbs>();
        curbs->path = path.ref();
        curbs->from = from;
        curbs->to = to;
        engine.frame(1.0 / 60.0);
    }
    // The pieces named `name`, split into the boxes and the round posts.
    void parts(const char* name, std::vector<Node*>& boxes, std::vector<Node*>& posts) const {
        for (Node* n : curbs->node().children()) {
            if (n->name() != name) continue;
            const MeshRenderer* mesh = n->getComponent<MeshRenderer>();
            ASSERT_NE(mesh, nullptr);
            (mesh->mesh == "Box" ? boxes : posts).push_back(n);
        }
    }
    static glm::vec3 end(const Node& box, float sign) {
        return box.worldPosition() + box.worldRotation() * glm::vec3(0, 0, sign * 0.5f * box.localScale().z);
    }

    Engine engine;
    RoadCurbs* curbs = nullptr;
};

TEST_F(RoadCurbsTest, PiecesMeetEndToEndWithAPostAtEveryBend) {
    build(true);
    for (const char* strip : {"Curb", "CurbBand"}) {
        SCOPED_TRACE(strip);
        std::vector<Node*> boxes, posts;
        parts(strip, boxes, posts);
        ASSERT_GT(boxes.size(), 20u) << "two sides of a bent road";
        // Pieces are laid side by side in order: left side first, then the right.
        int joints = 0, bends = 0;
        for (std::size_t i = 0; i + 1 < boxes.size(); ++i) {
            const float gap = glm::length(end(*boxes[i], 1.0f) - end(*boxes[i + 1], -1.0f));
            if (gap > 1.0f) continue; // the jump from the left side to the right
            EXPECT_LT(gap, 0.002f) << "piece " << i << " and the next leave a step";
            ++joints;
            const glm::vec3 a = boxes[i]->worldRotation() * glm::vec3(0, 0, 1);
            const glm::vec3 b = boxes[i + 1]->worldRotation() * glm::vec3(0, 0, 1);
            EXPECT_GT(glm::dot(a, b), 0.99863f) << "a bend sharper than 3 degrees";
            if (glm::dot(a, b) < 0.99999f) ++bends;
        }
        EXPECT_EQ(joints, static_cast<int>(boxes.size()) - 2);
        EXPECT_GT(bends, 10);
        EXPECT_GE(posts.size(), static_cast<std::size_t>(bends)) << "a round post fills each bend's wedge";
    }
}

TEST_F(RoadCurbsTest, FarOrHugeRoadsAreLaidInTime) {
    // Ten million out a float stepped by a quarter stands still; twenty million long is cut coarser.
    struct Case {
        float from, to;
    };
    for (const Case c : {Case{1e7f, 1e7f + 100.0f}, Case{-1e7f, 1e7f}}) {
        SCOPED_TRACE(c.from);
        build(true, c.from, c.to);
        std::vector<Node*> boxes, posts;
        parts("Curb", boxes, posts);
        EXPECT_GE(boxes.size(), 2u) << "a piece on each side";
        EXPECT_LT(boxes.size(), 20000u);
        engine.scene().unloadNonPersistent();
    }
}

TEST_F(RoadCurbsTest, NothingIsBuiltWhenNothingIsDrawn) {
    build(false);
    EXPECT_EQ(curbs->node().childCount(), 0u);
}

} // namespace
} // namespace hr
