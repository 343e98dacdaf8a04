/*
 * Turns the scene of a running level into a list of things measured against the player's path. The
 * path comes from the follower on the game controller's node and is first sampled into a flat
 * polyline seen from above. A depth-first walk over the live nodes then picks those with a known
 * tag, projects each onto the polyline and stores its distance, lateral and half-width. Obstacles
 * are also handed out as node handles, parallel to their entries in the report.
 */
#include "app/LevelSurvey.hpp"

#include "app/PathSamples.hpp"

#include "game/GameController.hpp"
#include "track/ObstacleController.hpp"

#include "platform/core/Engine.hpp"
#include "platform/core/Node.hpp"
#include "platform/core/NodeRef.hpp"
#include "platform/motion/PathFollower.hpp"
#include "platform/motion/Spline.hpp"

#include <glm/glm.hpp>

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>

namespace hr {

namespace {

using Kind = LevelReport::Kind;

// An empty result tells take() to look among the node's children instead.
std::optional<Kind> kindOf(const Node& n) {
    if (n.compareTag("Obstacle")) return Kind::Obstacle;
    if (n.compareTag("Wall")) return Kind::Wall;
    if (n.compareTag("Hourglass")) return Kind::Hourglass;
    if (n.compareTag("Coin")) return Kind::Coin;
    if (n.compareTag("Finish")) return Kind::Finish;
    if (n.compareTag("Chest")) return Kind::Chest;
    return std::nullopt;
}

// The foot of a projection; right is the unit vector across the path there, which take() needs
// again for the half-width.
struct Nearest {
    double distance = 0.0;
    double lateral = 0.0;
    glm::dvec2 right{1.0, 0.0};
};

// The nearest point of the polyline to p: its distance along the path, and how far to the right p lies.
Nearest nearest(const PathSamples& line, glm::dvec2 p) {
    Nearest best;
    double bestGap = std::numeric_limits<double>::max();
    for (std::size_t i = 0; i + 1 < line.points.size(); ++i) {
        const glm::dvec2 a = line.points[i], b = line.points[i + 1];
        const glm::dvec2 ab = b - a;
        const double len2 = glm::dot(ab, ab);
        // The clamp keeps the foot on the segment, and two coinciding samples use their first
        // point instead of dividing by zero. With a = (0, 0), b = (0, 2) and p = (3, 1), t is 2 /
        // 4 = 0.5, the foot is (0, 1) and the lateral is 3.
        const double t = len2 > 0.0 ? std::clamp(glm::dot(p - a, ab) / len2, 0.0, 1.0) : 0.0;
        const glm::dvec2 q = a + t * ab;
        const double gap = glm::length(p - q);
        // On a tie the earlier segment stays, so a foot on a shared corner takes its direction
        // from the segment before it.
        if (gap >= bestGap) continue;
        bestGap = gap;
        const glm::dvec2 dir = len2 > 0.0 ? ab / std::sqrt(len2) : glm::dvec2(0.0, 1.0);
        // Facing +Z, +X is to the right.
        best.right = {dir.y, -dir.x};
        best.distance = line.at[i] + t * (line.at[i + 1] - line.at[i]);
        best.lateral = glm::dot(p - q, best.right);
    }
    return best;
}

} // namespace

bool LevelSurvey::take(Engine& engine, LevelReport& report, std::vector<NodeRef>& obstacles) {
    const GameController* gc = GameController::instance.get();
    const PathFollower* follower = gc ? gc->node().getComponent<PathFollower>() : nullptr;
    // Returns before anything is written, so on false the report and the handles are as the caller
    // left them.
    if (!follower || follower->curve().empty()) return false;
    const PathSamples line = PathSamples::of(follower->curve(), std::numeric_limits<long>::max());
    report.length = follower->curve().length();
    report.path.clear();
    for (const glm::dvec2& p : line.points)
        report.path.emplace_back(p.x, p.y);
    report.things.clear();
    obstacles.clear();

    // Roots and children go on the stack in reverse, so they come off in scene order, and things
    // follows that order.
    std::vector<Node*> stack(engine.scene().roots().rbegin(), engine.scene().roots().rend());
    while (!stack.empty()) {
        Node* n = stack.back();
        stack.pop_back();
        // A template's children are never reached, so a node's own mark says whether it lies in one.
        if (!n->activeInHierarchy() || n->removalPending() || n->isPrototype()) continue;
        const std::optional<Kind> kind = kindOf(*n);
        if (!kind) {
            for (auto c = n->children().rbegin(); c != n->children().rend(); ++c)
                stack.push_back(*c);
            continue;
        }
        // Nothing tagged inside a tagged thing is a thing of its own.
        const glm::vec3 w = n->worldPosition();
        const Nearest at = nearest(line, {w.x, w.z});
        LevelReport::Thing thing;
        thing.kind = *kind;
        thing.distance = at.distance;
        thing.lateral = at.lateral;
        const glm::dvec2 side = at.right;
        const glm::vec3 scale = n->lossyScale();
        // The node is taken as a unit box stretched by its scale, and its two ground axes are
        // projected across the path. Scaled 4 by 2 and facing along the path it gives 0.5 * (4 +
        // 0) = 2; turned a quarter it gives 0.5 * (0 + 2) = 1.
        thing.halfWidth =
            0.5 * (std::abs(glm::dot(glm::dvec2(n->right().x, n->right().z), side)) * scale.x +
                   std::abs(glm::dot(glm::dvec2(n->forward().x, n->forward().z), side)) * scale.z);
        thing.x = w.x;
        thing.z = w.z;
        if (*kind == Kind::Obstacle) {
            // Without a controller the count stays 0, but the handle is still added, which keeps
            // the handles in step with the obstacles in things.
            if (const auto* o = n->getComponent<ObstacleController>()) thing.count = o->count;
            obstacles.push_back(n->ref());
        }
        // With several finishes the one nearest the start of the path counts.
        if (*kind == Kind::Finish && (!report.finish || at.distance < *report.finish))
            report.finish = at.distance;
        if (*kind == Kind::Chest && (!report.chest || at.distance < *report.chest))
            report.chest = at.distance;
        report.things.push_back(thing);
    }
    return true;
}

} // namespace hr
