/*
 * Puts sleepers on one scale, the camera's total travel: sleepFor adds the distance still missing
 * to the travel so far, and beforeUpdates wakes those whose mark has been passed. At travel 50, a
 * thing 180 beyond reach gets the mark 230.
 */
#include "platform/render/ViewSleepers.hpp"

#include "platform/core/Component.hpp"
#include "platform/core/Node.hpp"
#include "platform/render/Camera.hpp"

#include <algorithm>

namespace hr {

namespace {
// A min-heap on the travel at which each may be within reach.
constexpr auto later = [](const auto& a, const auto& b) { return a.wakeAt > b.wakeAt; };
} // namespace

ViewSleepers::ViewSleepers() {
    heap.reserve(kCapacity);
}

void ViewSleepers::beforeUpdates(const Camera* camera) {
    if (!camera) {
        travel.lose();
        wakeAll();
        return;
    }
    travel.moveTo(camera->node().worldPosition());
    while (!heap.empty() && heap.front().wakeAt <= travel.distance()) {
        std::pop_heap(heap.begin(), heap.end(), later);
        const ComponentRef who = heap.back().who;
        heap.pop_back();
        // Entries leave the heap only here and in wakeAll, so the component may be gone or already
        // awake by now.
        if (Component* c = who.get()) c->wakeUpdates();
    }
}

bool ViewSleepers::cameraAtFrameStart(glm::vec3& out) const {
    if (!travel.known()) return false;
    out = travel.position();
    return true;
}

bool ViewSleepers::sleepFor(Component& component, float beyond) {
    // Written as a negated comparison so that a NaN distance is refused too.
    if (!travel.known() || heap.size() >= kCapacity || !(beyond > 0.0f)) return false;
    heap.push_back({travel.distance() + static_cast<double>(beyond), component.selfRef()});
    std::push_heap(heap.begin(), heap.end(), later);
    component.sleepUpdates();
    return true;
}

void ViewSleepers::wakeAll() {
    while (!heap.empty()) {
        const ComponentRef who = heap.back().who;
        heap.pop_back();
        if (Component* c = who.get()) c->wakeUpdates();
    }
}

} // namespace hr
