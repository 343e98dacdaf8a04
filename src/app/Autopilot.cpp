/*
 * Turns what lies ahead on the path into finger movements. On each frame of play beforeFrame() has
 * choose() score the lanes and then drags the pointer a bounded step towards the best one. The
 * objects come from survey(), which runs every sixth frame, or on each frame while its list is
 * empty. Between surveys the list is reused, but distances ahead are taken from the current
 * travelled length, so they stay up to date.
 */
#include "app/Autopilot.hpp"

#include "game/GameController.hpp"
#include "track/ObstacleController.hpp"
#include "ui/GamePlayPanelController.hpp"

#include "platform/core/Engine.hpp"
#include "platform/core/Node.hpp"
#include "platform/motion/PathFollower.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <vector>

namespace hr {

namespace {

using Form = GameController::Form;

constexpr float kHorizon = 45.0f; // how far ahead a player looks, along the path
constexpr float kBodyHalfWidth = 0.9f;
constexpr float kPixelsPerUnit = 50.0f; // 150 / moveSpeed

// Null before there is a GameController, or when its node has no PathFollower; both callers check
// for it.
PathFollower* playerFollower() {
    GameController* gc = GameController::instance.get();
    return gc ? gc->node().getComponent<PathFollower>() : nullptr;
}

// These numbers are the ones Known::kind holds and choose() switches on, so the three must change
// together. 4 means no tag of interest, and survey() then looks into the children.
int kindOf(const Node& n) {
    if (n.compareTag("Obstacle")) return 0;
    if (n.compareTag("Wall")) return 1;
    if (n.compareTag("Hourglass")) return 2;
    if (n.compareTag("Coin")) return 3;
    return 4;
}

} // namespace

void Autopilot::survey(Engine& engine) {
    PathFollower* follower = playerFollower();
    if (!follower || follower->curve().empty()) return;
    const Spline& path = follower->curve();
    const float from = follower->travelled();
    const glm::vec3 origin = follower->node().worldPosition();
    objects.clear();
    // The tagged things of the level, gathered once and again now and then (coins are spawned at start);
    // what was measured of the ones still there is kept.
    if (tagged.empty() || frames % 120 == 1) {
        // beforeFrame() counts from 1 and surveys on frames 1, 7, 13 and so on. As 120 is a
        // multiple of 6, frames 1, 121 and 241 are among them. Swapping keeps the old entries at
        // hand for the lookup below.
        previous.swap(tagged);
        tagged.clear();
        std::vector<Node*> stack(engine.scene().roots().begin(), engine.scene().roots().end());
        while (!stack.empty()) {
            Node* n = stack.back();
            stack.pop_back();
            if (!n->activeInHierarchy() || n->removalPending()) continue;
            if (const int kind = kindOf(*n); kind != 4) {
                const NodeRef ref = n->ref();
                const auto known = std::find_if(previous.begin(), previous.end(),
                                                [&](const Known& k) { return k.node == ref; });
                tagged.push_back(known != previous.end() ? *known : Known{ref, kind});
                continue; // nothing tagged inside a tagged thing matters
            }
            for (Node* c : n->children())
                stack.push_back(c);
        }
        previous.clear();
    }
    for (Known& k : tagged) {
        Node* n = k.node.get();
        if (!n || !n->activeInHierarchy() || n->removalPending()) continue;
        // The path search below is costly, so it is repeated just for a thing that has moved since
        // it was measured.
        if (!k.measured || k.version != n->worldVersion()) {
            if (!k.measured && from < k.lookAgainAt) continue;
            const glm::vec3 p = n->worldPosition();
            const glm::vec3 offset = p - origin;
            const float reach = kHorizon + 12.0f;
            // The reach is 57 units. A thing 200 away when 10 are travelled is not looked at again
            // before 10 + 200 - 57 = 153.
            if (glm::dot(offset, offset) > reach * reach) {
                // The player covers at most as much ground as path: no nearer before this much more path.
                k.lookAgainAt = from + glm::length(offset) - reach;
                continue;
            }
            // Where along the path it lies: steps along the tangent from the player's place until they
            // settle.
            float at = from;
            // On a straight stretch with a unit tangent the first step lands on the spot and the
            // second, near zero, ends the loop. Bends take more, and 12 is the limit if the steps
            // don't settle.
            for (int i = 0; i < 12; ++i) {
                const glm::vec3 q = path.positionAt(at);
                const glm::vec3 t = path.tangentAt(at);
                const float step = glm::dot(glm::vec2(p.x - q.x, p.z - q.z), glm::vec2(t.x, t.z));
                at += step;
                if (std::abs(step) < 1e-3f) break;
            }
            const glm::vec3 q = path.positionAt(at);
            const glm::vec3 t = path.tangentAt(at);
            const glm::vec3 right = glm::normalize(glm::cross(glm::vec3(0, 1, 0), glm::vec3(t.x, 0, t.z)));
            k.distance = at;
            k.lateral = glm::dot(p - q, right);
            // Scale is read as full size. A wall scaled 4 by 1 that faces along the path has a
            // half width of 2; turned a quarter, 0.5.
            k.halfWidth = std::abs(glm::dot(n->right(), right)) * 0.5f * n->lossyScale().x +
                          std::abs(glm::dot(n->forward(), right)) * 0.5f * n->lossyScale().z;
            k.version = n->worldVersion();
            k.measured = true;
        }
        if (k.distance < from - 1.5f || k.distance > from + kHorizon) continue;
        if (std::abs(k.lateral) > 9.0f) continue;
        objects.push_back(k);
    }
}

float Autopilot::choose(float travelled, float current, bool bestAdult, int age) {
    // Looked up once a frame, not once per lane tried.
    nearby.clear();
    for (const Known& o : objects) {
        const Node* n = o.node.get();
        if (!n || !n->activeInHierarchy()) continue;
        const float ahead = o.distance - travelled;
        if (ahead < -1.0f) continue;
        // 1 from 30 units ahead or more, 3 at 10 units and 4 when level with the player.
        const float near = 1.0f + std::max(0.0f, 30.0f - ahead) / 10.0f; // the closer, the more it counts
        int count = 0;
        if (o.kind == 0)
            if (const auto* oc = n->getComponent<ObstacleController>()) count = oc->count;
        const float half = o.kind <= 1 ? o.halfWidth : 0.6f; // pickups count as a small target
        nearby.push_back({o.lateral, half + kBodyHalfWidth, near, o.kind, count});
    }
    float bestX = current, bestScore = -std::numeric_limits<float>::max();
    // Tries 39 lanes, a quarter unit apart.
    for (float x = -4.75f; x <= 4.751f; x += 0.25f) {
        // Small beside the rewards: moving 3 units costs 0.45, while even a far coin brings 2.
        float score = -0.15f * std::abs(x - current); // stay put unless there is a reason
        int affordable = age;
        for (const Near& o : nearby) {
            if (!(std::abs(x - o.lateral) < o.reach)) continue;
            switch (o.kind) {
            case 0:
                // Leaves the switch, not the loop: the other objects in the lane still count.
                if (bestAdult) break; // it breaks on contact
                if (o.count >= affordable)
                    score -= 1000.0f * o.weight;
                else
                    score -= (2.0f + static_cast<float>(o.count)) * o.weight;
                // Obstacles in one lane add up, in the order survey() listed them. With age 30 and
                // two counts of 20, the first leaves 10, so the second costs the full 1000 times
                // its weight. A negative count gives nothing back.
                affordable -= std::max(o.count, 0);
                break;
            case 1:
                if (!bestAdult) score -= 600.0f * o.weight;
                break;
            case 2:
                score += 25.0f * o.weight;
                break;
            case 3:
                score += 2.0f * o.weight;
                break;
            default:
                break;
            }
        }
        // Strictly greater, so of equal lanes the one with the lowest x wins.
        if (score > bestScore) {
            bestScore = score;
            bestX = x;
        }
    }
    return bestX;
}

void Autopilot::beforeFrame(Engine& engine) {
    ++frames;
    Input& input = engine.input();
    const std::optional<GameController::Body> active = GameController::activeBody();
    Node* body = active ? GameController::bodyNode(*active) : nullptr;
    PathFollower* follower = playerFollower();
    // Whenever steering is not possible a held pointer is released, so no press is left hanging;
    // the next playable frame starts a new one.
    if (!body || !follower || !GamePlayPanelController::canMove || GameController::gameOver) {
        if (holding) input.feedPointerUp();
        holding = false;
        return;
    }
    if (frames % 6 == 1 || objects.empty()) survey(engine);
    const float current = body->localPosition().x;
    goal = choose(follower->travelled(), current, GameController::currentForm == Form::BestAdult,
                  GameController::age);

    // Set to 2 on the frame of the lift: the next frame passes with the finger up, and the one
    // after presses again.
    if (regrab > 0) {
        // A finger lifted to grab again near the middle of the screen.
        if (--regrab == 0) {
            pointerX = engine.screenWidth() * 0.5f;
            input.feedPointerDown(pointerX, engine.screenHeight() * 0.7f);
            holding = true;
        }
        return;
    }
    // The press takes a frame of its own, and dragging starts on the next.
    if (!holding) {
        pointerX = engine.screenWidth() * 0.5f;
        input.feedPointerDown(pointerX, engine.screenHeight() * 0.7f);
        holding = true;
        return;
    }
    const float error = goal - current;
    // At most 0.6 units, or 30 pixels, a frame; an error of 0.1 moves the pointer 5.
    const float step = std::clamp(error, -0.6f, 0.6f) * kPixelsPerUnit;
    const float next = pointerX + step;
    // A drag can't go on past the screen's edge, so 60 pixels short of it the finger lifts to grab
    // again in the middle. On a screen 1080 wide that leaves 480 pixels, or 9.6 units, to either
    // side.
    if (next < 60.0f || next > engine.screenWidth() - 60.0f) {
        input.feedPointerUp();
        holding = false;
        regrab = 2;
        return;
    }
    pointerX = next;
    input.feedPointerMove(pointerX, engine.screenHeight() * 0.7f);
}

} // namespace hr
