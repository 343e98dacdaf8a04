#include "app/Autopilot.hpp"
#include "app/PathPlace.hpp"

#include "game/GameController.hpp"
#include "track/ObstacleController.hpp"
#include "ui/GamePlayPanelController.hpp"

#include "platform/core/Engine.hpp"
#include "platform/core/Node.hpp"
#include "platform/motion/PathFollower.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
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

// The lanes tried, left to right: -4.75 to 4.75 in steps of a quarter, stepped as a float as they always
// were.
constexpr std::size_t laneCount() {
    std::size_t count = 0;
    for (float x = -4.75f; x <= 4.751f; x += 0.25f)
        ++count;
    return count;
}
static_assert(laneCount() == Autopilot::kLanes, "the lane count does not match the lanes stepped");

constexpr std::array<float, Autopilot::kLanes> kLaneX = [] {
    std::array<float, Autopilot::kLanes> lanes{};
    std::size_t i = 0;
    for (float x = -4.75f; x <= 4.751f; x += 0.25f)
        lanes[i++] = x;
    return lanes;
}();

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

void Autopilot::gather(Engine& engine, float from) {
    previous.swap(tagged);
    tagged.clear();
    // Room to spare in every list at the first survey (no tagged thing is more than a node, no slot past
    // twice the nodes there are), so that later frames do not grow them when a few more things turn up.
    const std::size_t nodes = engine.scene().liveNodeCount();
    for (std::vector<Known>* list : {&tagged, &previous})
        if (list->capacity() < nodes) list->reserve(2 * nodes);
    if (walk.capacity() < nodes) walk.reserve(2 * nodes);
    if (previousAt.capacity() < nodes) previousAt.reserve(2 * nodes);
    for (std::uint32_t i = 0; i < previous.size(); ++i) {
        const std::uint32_t slot = previous[i].node.slotIndex();
        if (slot >= previousAt.size()) {
            if (previousAt.capacity() <= slot) previousAt.reserve(2 * (std::size_t{slot} + 1));
            previousAt.resize(slot + 1, 0);
        }
        previousAt[slot] = i + 1;
    }
    walk.assign(engine.scene().roots().begin(), engine.scene().roots().end());
    while (!walk.empty()) {
        Node* n = walk.back();
        walk.pop_back();
        if (!n->activeInHierarchy() || n->removalPending()) continue;
        if (const int kind = kindOf(*n); kind != 4) {
            const NodeRef ref = n->ref();
            const std::uint32_t slot = ref.slotIndex();
            const std::uint32_t at = slot < previousAt.size() ? previousAt[slot] : 0;
            if (at != 0 && previous[at - 1].node == ref)
                tagged.push_back(previous[at - 1]);
            else
                tagged.push_back(Known{ref, kind});
            continue; // nothing tagged inside a tagged thing matters
        }
        for (Node* c : n->children())
            walk.push_back(c);
    }
    for (const Known& k : previous)
        previousAt[k.node.slotIndex()] = 0;
    previous.clear();
    // Each list holds at most one entry per tagged thing: with room for twice as many, none grows in a
    // later survey.
    const auto room = [n = tagged.size()](auto& list) {
        if (list.capacity() < n) list.reserve(2 * n);
    };
    room(objects);
    room(nearby);
    room(watching);
    room(parked);
    watching.clear();
    parked.clear();
    for (std::uint32_t i = 0; i < tagged.size(); ++i) {
        const Known& k = tagged[i];
        if (!k.measured && from < k.lookAgainAt)
            parked.emplace_back(k.lookAgainAt, i);
        else
            watching.push_back(i);
    }
    std::make_heap(parked.begin(), parked.end(), std::greater<>{});
}

void Autopilot::survey(Engine& engine) {
    PathFollower* follower = playerFollower();
    if (!follower || follower->curve().empty()) return;
    const Spline& path = follower->curve();
    const float from = follower->travelled();
    const glm::vec3 origin = follower->node().worldPosition();
    objects.clear();
    // The tagged things of the level, gathered once and again now and then (coins are spawned at start);
    // what was measured of the ones still there is kept.
    if (tagged.empty() || frames % 120 == 1) gather(engine, from);
    // Far things the player may have come near by now are looked at again, in gathering order.
    if (!parked.empty() && !(from < parked.front().first)) {
        while (!parked.empty() && !(from < parked.front().first)) {
            std::pop_heap(parked.begin(), parked.end(), std::greater<>{});
            watching.push_back(parked.back().second);
            parked.pop_back();
        }
        std::sort(watching.begin(), watching.end());
    }
    const auto park = [this](std::uint32_t index) {
        parked.emplace_back(tagged[index].lookAgainAt, index);
        std::push_heap(parked.begin(), parked.end(), std::greater<>{});
    };
    std::size_t kept = 0;
    for (std::size_t w = 0; w < watching.size(); ++w) {
        const std::uint32_t index = watching[w];
        Known& k = tagged[index];
        Node* n = k.node.get();
        if (!n) continue; // removed for good: no need to look again
        if (!n->activeInHierarchy() || n->removalPending()) {
            watching[kept++] = index;
            continue;
        }
        if (!k.measured || k.version != n->worldVersion()) {
            if (!k.measured && from < k.lookAgainAt) {
                park(index);
                continue;
            }
            const glm::vec3 p = n->worldPosition();
            const glm::vec3 offset = p - origin;
            const float reach = kHorizon + 12.0f;
            if (glm::dot(offset, offset) > reach * reach) {
                // The player covers at most as much ground as path: no nearer before this much more path.
                k.lookAgainAt = from + glm::length(offset) - reach;
                // A measured thing that moved is checked every time; an unmeasured one waits.
                if (!k.measured && from < k.lookAgainAt)
                    park(index);
                else
                    watching[kept++] = index;
                continue;
            }
            const PathPlace place = placeOnPath(path, from, p, *n);
            k.distance = place.distance;
            k.lateral = place.lateral;
            k.halfWidth = place.halfWidth;
            k.version = n->worldVersion();
            k.measured = true;
        }
        watching[kept++] = index;
        if (k.distance < from - 1.5f || k.distance > from + kHorizon) continue;
        if (std::abs(k.lateral) > 9.0f) continue;
        objects.push_back(k);
    }
    watching.resize(kept);
}

float Autopilot::choose(float travelled, float current, bool bestAdult, int age) {
    // Looked up once a frame, not once per lane tried.
    nearby.clear();
    for (const Known& o : objects) {
        const Node* n = o.node.get();
        if (!n || !n->activeInHierarchy()) continue;
        const float ahead = o.distance - travelled;
        if (ahead < -1.0f) continue;
        const float near = 1.0f + std::max(0.0f, 30.0f - ahead) / 10.0f; // the closer, the more it counts
        int count = 0;
        if (o.kind == 0)
            if (const auto* oc = n->getComponent<ObstacleController>()) count = oc->count;
        const float half = o.kind <= 1 ? o.halfWidth : 0.6f; // pickups count as a small target
        nearby.push_back({o.lateral, half + kBodyHalfWidth, near, o.kind, count});
    }
    // Every lane's score, object by object in the order seen: each object only touches the run of lanes
    // within its reach.
    std::array<float, kLanes> score;
    std::array<int, kLanes> affordable;
    for (std::size_t j = 0; j < kLanes; ++j) {
        score[j] = -0.15f * std::abs(kLaneX[j] - current); // stay put unless there is a reason
        affordable[j] = age;
    }
    for (const Near& o : nearby) {
        const auto inReach = [&o](std::size_t j) { return std::abs(kLaneX[j] - o.lateral) < o.reach; };
        // A guess at the first lane within reach, then corrected by the exact test either way.
        const float guess = (o.lateral - o.reach - kLaneX[0]) * 4.0f;
        std::size_t j = 0;
        if (guess > 0.0f)
            j = guess >= static_cast<float>(kLanes - 1) ? kLanes - 1 : static_cast<std::size_t>(guess);
        while (j > 0 && inReach(j - 1))
            --j;
        while (j < kLanes && !inReach(j) && kLaneX[j] < o.lateral)
            ++j;
        std::size_t end = j;
        while (end < kLanes && inReach(end))
            ++end;
        switch (o.kind) {
        case 0:
            if (bestAdult) break; // it breaks on contact
            for (; j < end; ++j) {
                if (o.count >= affordable[j])
                    score[j] -= 1000.0f * o.weight;
                else
                    score[j] -= (2.0f + static_cast<float>(o.count)) * o.weight;
                affordable[j] -= std::max(o.count, 0);
            }
            break;
        case 1:
            if (bestAdult) break;
            for (; j < end; ++j)
                score[j] -= 600.0f * o.weight;
            break;
        case 2:
            for (; j < end; ++j)
                score[j] += 25.0f * o.weight;
            break;
        case 3:
            for (; j < end; ++j)
                score[j] += 2.0f * o.weight;
            break;
        default:
            break;
        }
    }
    float bestX = current, bestScore = -std::numeric_limits<float>::max();
    for (std::size_t j = 0; j < kLanes; ++j) {
        if (score[j] > bestScore) {
            bestScore = score[j];
            bestX = kLaneX[j];
        }
    }
    return bestX;
}

void Autopilot::beforeFrame(Engine& engine) {
    ++frames;
    // Room for a scene walk before the run gets going, so that its first survey allocates nothing.
    if (const std::size_t nodes = engine.scene().liveNodeCount(); walk.capacity() < nodes)
        walk.reserve(2 * nodes);
    Input& input = engine.input();
    const std::optional<GameController::Body> active = GameController::activeBody();
    Node* body = active ? GameController::bodyNode(*active) : nullptr;
    PathFollower* follower = playerFollower();
    if (!body || !follower || !GamePlayPanelController::canMove || GameController::gameOver) {
        if (holding) input.feedPointerUp();
        holding = false;
        return;
    }
    if (frames % 6 == 1 || objects.empty()) survey(engine);
    const float current = body->localPosition().x;
    goal = choose(follower->travelled(), current, GameController::currentForm == Form::BestAdult,
                  GameController::age);

    if (regrab > 0) {
        // A finger lifted to grab again near the middle of the screen.
        if (--regrab == 0) {
            pointerX = engine.screenWidth() * 0.5f;
            input.feedPointerDown(pointerX, engine.screenHeight() * 0.7f);
            holding = true;
        }
        return;
    }
    if (!holding) {
        pointerX = engine.screenWidth() * 0.5f;
        input.feedPointerDown(pointerX, engine.screenHeight() * 0.7f);
        holding = true;
        return;
    }
    const float error = goal - current;
    const float step = std::clamp(error, -0.6f, 0.6f) * kPixelsPerUnit;
    const float next = pointerX + step;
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
