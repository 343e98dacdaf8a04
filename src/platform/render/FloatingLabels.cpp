#include "platform/render/FloatingLabels.hpp"

#include "platform/core/Engine.hpp"
#include "platform/core/Node.hpp"
#include "platform/core/Scene.hpp"
#include "platform/core/Time.hpp"
#include "platform/render/TextLabel.hpp"

#include <algorithm>
#include <iterator>
#include <string>

namespace hr {
namespace {

// Room for any count the game shows, so reusing a label never grows its string.
constexpr std::size_t kTextRoom = 15;
// Sideways drift by turns, as fractions of the spread: a quick run of labels fans out instead of stacking,
// all to one side, away from what the label comes from (an obstacle's own count, the body).
constexpr float kFan[] = {0.1f, 0.7f, 0.35f, 1.0f, 0.55f, 0.2f, 0.85f};
constexpr float kStartShare = 0.35f;

} // namespace

void FloatingLabels::start() {
    if (engine().drawing()) makePool();
}

void FloatingLabels::makePool() {
    if (!slots.empty()) return;
    const int count = std::max(capacity, 1);
    slots.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        Node& n = scene().createNode("FloatingLabel", &node());
        TextLabel& label = n.addComponent<TextLabel>();
        label.text.reserve(kTextRoom);
        label.size = size;
        n.setActive(false);
        slots.push_back({n.ref(), Ref<TextLabel>(&label)});
    }
}

bool FloatingLabels::show(std::string_view text, glm::vec3 localPosition, glm::vec4 color, float scale,
                          float side) {
    if (!engine().drawing()) return false;
    makePool();
    Slot& slot = slots[next];
    next = (next + 1) % slots.size();
    Node* n = slot.node.get();
    TextLabel* label = slot.label.get();
    if (!n || !label) return false;
    label->text.assign(text.substr(0, std::min(text.size(), kTextRoom)));
    slot.sideways = (side < 0.0f ? -spread : spread) * kFan[shown++ % std::size(kFan)];
    // A third of the fan is where it starts, so labels shown a tick apart do not begin on top of each other.
    slot.from = localPosition + glm::vec3(kStartShare * slot.sideways, 0.0f, 0.0f);
    slot.color = color;
    slot.scale = scale;
    slot.age = 0.0f;
    place(slot);
    n->setActive(true);
    return true;
}

int FloatingLabels::liveCount() const {
    return static_cast<int>(
        std::count_if(slots.begin(), slots.end(), [](const Slot& s) { return s.age >= 0.0f; }));
}

void FloatingLabels::place(Slot& slot) {
    Node* n = slot.node.get();
    TextLabel* label = slot.label.get();
    if (!n || !label) return;
    const float u = std::clamp(slot.age / std::max(seconds, 1e-3f), 0.0f, 1.0f);
    // Rises nearly evenly (a quick run of labels stays spaced out, rather than bunching at the top), with a
    // small pop in size as it appears; fades over the last 40 %.
    const float eased = u * (1.5f - 0.5f * u);
    n->setLocalPosition(slot.from + glm::vec3((1.0f - kStartShare) * slot.sideways * u, rise * eased, 0.0f));
    const float pop = u < 0.15f ? 1.0f + 0.35f * (1.0f - u / 0.15f) : 1.0f;
    label->size = size * slot.scale * pop;
    label->color = slot.color;
    label->color.w *= u < 0.6f ? 1.0f : 1.0f - (u - 0.6f) / 0.4f;
}

void FloatingLabels::update() {
    if (stopUpdatesUnlessDrawn()) return;
    const double now = time().realTime();
    const float dt = lastRealTime < 0.0 ? 0.0f : static_cast<float>(now - lastRealTime);
    lastRealTime = now;
    if (dt <= 0.0f) return;
    for (Slot& slot : slots) {
        if (slot.age < 0.0f) continue;
        slot.age += dt;
        if (slot.age >= seconds) {
            slot.age = -1.0f;
            if (Node* n = slot.node.get()) n->setActive(false);
            continue;
        }
        place(slot);
    }
}

} // namespace hr
