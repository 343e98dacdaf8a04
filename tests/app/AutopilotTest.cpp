/*
 * Plays simulated levels and checks, before each step, that the game's Autopilot and a plainer
 * reimplementation aim for the same lane. PlainPilot works in two stages: survey() turns the
 * scene's tagged nodes into a list of objects near the player, placed along the path, and choose()
 * scores a fixed grid of lanes against that list. Both pilots look at the same scene state before
 * the run steps, and their targets are compared exactly. The constants and the survey rhythm here
 * shape the result, so a change to the Autopilot's scoring has to be mirrored here.
 */
#include "app/Autopilot.hpp"
#include "app/Commands.hpp"
#include "app/PathPlace.hpp"
#include "app/SimRun.hpp"
#include "game/GameController.hpp"
#include "track/ObstacleController.hpp"
#include "ui/GamePlayPanelController.hpp"

#include "platform/core/Engine.hpp"
#include "platform/core/Log.hpp"
#include "platform/core/Node.hpp"
#include "platform/motion/PathFollower.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

namespace hr {
namespace {

// The autopilot's choice made the plain way, as a check on the quick one: every tagged thing looked at in
// every survey (every 6th frame), every lane scored against every object. Where a thing lies on the path is
// measured by the same placeOnPath, which is not what the quick one saves on.
class PlainPilot {
public:
    // The frame is counted before the early return, so the survey rhythm follows the number of
    // calls, not the frames steered. While the player cannot move, the last goal stands.
    void think(Engine& engine) {
        ++frames;
        const auto active = GameController::activeBody();
        Node* body = active ? GameController::bodyNode(*active) : nullptr;
        PathFollower* follower = playerFollower();
        if (!body || !follower || !GamePlayPanelController::canMove || GameController::gameOver) return;
        // Surveys fall on calls 1, 7, 13 and so on. An empty list also forces one, so the first
        // object to come into range does not wait for the next turn.
        if (frames % 6 == 1 || objects.empty()) survey(engine);
        goal = choose(follower->travelled(), body->localPosition().x,
                      GameController::currentForm == GameController::Form::BestAdult, GameController::age);
    }
    float target() const { return goal; }

private:
    // A tagged node with its cached place on the path. The place holds as long as the node's world
    // version equals the stored one; before the first measurement, lookAgainAt is the travelled
    // distance up to which the node is skipped.
    struct Known {
        NodeRef node;
        int kind;
        bool measured = false;
        std::uint32_t version = 0;
        float distance = 0.0f, lateral = 0.0f, halfWidth = 0.0f, lookAgainAt = 0.0f;
    };
    // What scoring needs of one object: reach is the sideways distance within which a lane touches
    // it, and weight grows as it gets closer. The count stays 0 for anything but an obstacle.
    struct Near {
        float lateral, reach, weight;
        int kind, count;
    };
    static constexpr float kHorizon = 45.0f;

    static PathFollower* playerFollower() {
        GameController* gc = GameController::instance.get();
        return gc ? gc->node().getComponent<PathFollower>() : nullptr;
    }
    // The numbers carry meaning further on: 0 and 1 use their measured width and cost BestAdult
    // nothing, and 4 means untagged, so the walk goes on into the children.
    static int kindOf(const Node& n) {
        if (n.compareTag("Obstacle")) return 0;
        if (n.compareTag("Wall")) return 1;
        if (n.compareTag("Hourglass")) return 2;
        if (n.compareTag("Coin")) return 3;
        return 4;
    }

    void survey(Engine& engine) {
        PathFollower* follower = playerFollower();
        if (!follower || follower->curve().empty()) return;
        const Spline& path = follower->curve();
        const float from = follower->travelled();
        const glm::vec3 origin = follower->node().worldPosition();
        objects.clear();
        // The tree is walked again on call 1, 121, 241 and so on. 120 is a multiple of 6, so these
        // calls are survey calls too; another period could miss them.
        if (tagged.empty() || frames % 120 == 1) {
            std::vector<Known> previous;
            previous.swap(tagged);
            std::vector<Node*> stack(engine.scene().roots().begin(), engine.scene().roots().end());
            while (!stack.empty()) {
                Node* n = stack.back();
                stack.pop_back();
                if (!n->activeInHierarchy() || n->removalPending()) continue;
                if (const int kind = kindOf(*n); kind != 4) {
                    const NodeRef ref = n->ref();
                    // A node already known keeps its measurement and parking distance, so a new
                    // walk does not throw them away.
                    const auto known = std::find_if(previous.begin(), previous.end(),
                                                    [&](const Known& k) { return k.node == ref; });
                    tagged.push_back(known != previous.end() ? *known : Known{ref, kind});
                    // The children of a tagged node are not searched, so a thing counts once even
                    // if its parts carry tags.
                    continue;
                }
                for (Node* c : n->children())
                    stack.push_back(c);
            }
        }
        for (Known& k : tagged) {
            Node* n = k.node.get();
            if (!n || !n->activeInHierarchy() || n->removalPending()) continue;
            if (!k.measured || k.version != n->worldVersion()) {
                if (!k.measured && from < k.lookAgainAt) continue;
                const glm::vec3 p = n->worldPosition();
                const glm::vec3 offset = p - origin;
                const float reach = kHorizon + 12.0f;
                // Too far to matter yet. With 100 units between them and a reach of 57, the player
                // must travel at least 43 more before the node can be in range, so an unmeasured
                // node is parked until then. The 12 units beyond the horizon leave room for the 9
                // units aside accepted below.
                if (glm::dot(offset, offset) > reach * reach) {
                    k.lookAgainAt = from + glm::length(offset) - reach;
                    continue;
                }
                const PathPlace place = placeOnPath(path, from, p, *n);
                k.distance = place.distance;
                k.lateral = place.lateral;
                k.halfWidth = place.halfWidth;
                k.version = n->worldVersion();
                k.measured = true;
            }
            // Things slightly behind are kept here; choose() applies its own, tighter limit with
            // the player's current distance, which moves on between surveys.
            if (k.distance < from - 1.5f || k.distance > from + kHorizon) continue;
            if (std::abs(k.lateral) > 9.0f) continue;
            objects.push_back(k);
        }
    }

    // Scores 39 lanes from -4.75 to 4.75 and returns the best one. Distances are taken afresh from
    // the travelled value, so the choice can change between surveys.
    float choose(float travelled, float current, bool bestAdult, int age) const {
        std::vector<Near> nearby;
        for (const Known& o : objects) {
            // A thing can vanish after the survey, so the reference is resolved again here.
            const Node* n = o.node.get();
            if (!n || !n->activeInHierarchy()) continue;
            const float ahead = o.distance - travelled;
            if (ahead < -1.0f) continue;
            // The weight is 1 from 30 units away and beyond, 2 at 20 units and 4 when level with
            // the player.
            const float near = 1.0f + std::max(0.0f, 30.0f - ahead) / 10.0f;
            int count = 0;
            if (o.kind == 0)
                if (const auto* oc = n->getComponent<ObstacleController>()) count = oc->count;
            // A coin or hourglass reaches 0.6 + 0.9 = 1.5, so one at 0 counts for the lanes from
            // -1.25 to 1.25; the comparison below is strict.
            const float half = o.kind <= 1 ? o.halfWidth : 0.6f;
            nearby.push_back({o.lateral, half + 0.9f, near, o.kind, count});
        }
        float bestX = current, bestScore = -std::numeric_limits<float>::max();
        // Steps of 0.25 are exact in binary floating point, so the lanes carry no rounding error,
        // and the bound just above 4.75 takes in the last lane.
        for (float x = -4.75f; x <= 4.751f; x += 0.25f) {
            // Moving costs little: a lane 4 units away loses 0.6, less than the 2 a distant coin
            // brings.
            float score = -0.15f * std::abs(x - current);
            int affordable = age;
            for (const Near& o : nearby) {
                if (!(std::abs(x - o.lateral) < o.reach)) continue;
                if (o.kind == 0 && !bestAdult) {
                    // Blocks in a lane draw on one budget. At age 10, a count of 4 costs 6 times
                    // its weight and leaves 6; a following count of 6 is then no longer affordable
                    // and costs 1000 times its weight.
                    score -= o.count >= affordable ? 1000.0f * o.weight
                                                   : (2.0f + static_cast<float>(o.count)) * o.weight;
                    affordable -= std::max(o.count, 0);
                } else if (o.kind == 1 && !bestAdult) {
                    score -= 600.0f * o.weight;
                } else if (o.kind == 2) {
                    score += 25.0f * o.weight;
                } else if (o.kind == 3) {
                    score += 2.0f * o.weight;
                }
            }
            // The strict comparison lets the leftmost of equal lanes win, a tie rule both pilots
            // must share.
            if (score > bestScore) {
                bestScore = score;
                bestX = x;
            }
        }
        return bestX;
    }

    std::vector<Known> tagged, objects;
    std::uint64_t frames = 0;
    float goal = 0.0f;
};

// Collects the nodes before any is cloned, so the tree is not changed during the walk and copies
// are not copied in turn. Unlike survey(), it includes inactive nodes.
std::vector<Node*> taggedThings(const Scene& scene) {
    std::vector<Node*> found;
    const auto visit = [&found](const auto& self, Node& n) -> void {
        if (n.compareTag("Coin") || n.compareTag("Obstacle") || n.compareTag("Wall") ||
            n.compareTag("Hourglass")) {
            found.push_back(&n);
            return;
        }
        for (Node* child : n.children())
            self(self, *child);
    };
    for (Node* root : scene.roots())
        visit(visit, *root);
    return found;
}

struct PilotCase {
    std::string name;
    int level;
    int fps;
    glm::vec3 copyOffset; // where a second set of the level's tagged things goes (zero: none)
};

void PrintTo(const PilotCase& c, std::ostream* os) {
    *os << c.name;
}

class SameChoices : public ::testing::TestWithParam<PilotCase> {};

// The quick autopilot (far things parked until the player can have come near, last survey's state found by
// slot, each object scored only on its lanes) picks exactly the lane the plain one picks, frame by frame.
TEST_P(SameChoices, TheQuickAutopilotPicksTheLaneThePlainOnePicksEveryFrame) {
    const PilotCase c = GetParam();
    setLogQuiet(true);
    SimOptions options;
    options.level = c.level;
    options.fps = c.fps;
    options.seconds = 300.0; // the whole level
    options.dataDir = std::filesystem::temp_directory_path() / ("hr-autopilot-test-" + c.name);
    std::filesystem::remove_all(options.dataDir);
    SimRun run(options);
    ASSERT_TRUE(run.start());
    Engine& engine = run.engine();
    Autopilot quick;
    PlainPilot plain;
    // A zero offset counts as already copied, which turns the cloning off for that case.
    bool copied = c.copyOffset == glm::vec3(0.0f);
    int decided = 0;
    while (!run.finished()) {
        if (!copied && GamePlayPanelController::canMove) {
            // Copies beside the road (never in a lane, but measured as they come near) or far ahead.
            for (Node* n : taggedThings(engine.scene())) {
                Node& copy = engine.scene().cloneStaged(*n);
                copy.setLocalPosition(n->worldPosition() + c.copyOffset);
                engine.scene().attachStaged(copy);
            }
            copied = true;
        }
        // Both pilots are asked once per frame and before the step, which keeps their frame counts
        // and the scene they see the same.
        plain.think(engine);
        quick.beforeFrame(engine);
        ASSERT_EQ(quick.target(), plain.target()) << "frame " << run.frames();
        decided += GamePlayPanelController::canMove ? 1 : 0;
        run.step();
    }
    // Without steering, both targets could stay at their starting value and agree without proving
    // anything.
    EXPECT_GT(decided, 100) << "the run was steered";
    setLogQuiet(false);
    std::filesystem::remove_all(options.dataDir);
}

INSTANTIATE_TEST_SUITE_P(
    Autopilot, SameChoices,
    ::testing::Values(PilotCase{"Level2At60", 2, 60, glm::vec3(0.0f)},
                      PilotCase{"Level4At30", 4, 30, glm::vec3(0.0f)},
                      PilotCase{"Level8At120", 8, 120, glm::vec3(0.0f)},
                      PilotCase{"Level4WithCopiesBesideTheRoad", 4, 60, {30.0f, 0.0f, 0.0f}},
                      PilotCase{"Level5WithCopiesFarAhead", 5, 60, {0.0f, 0.0f, 2000.0f}}),
    [](const ::testing::TestParamInfo<PilotCase>& info) { return info.param.name; });

} // namespace
} // namespace hr
