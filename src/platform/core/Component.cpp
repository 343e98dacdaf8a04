/*
 * Components reach the scene, engine and clock through their owning node, so those calls need an
 * attached component. Weak handles store a scene, slot and generation, and look the target up
 * again on each get().
 */
#include "platform/core/Component.hpp"

#include "platform/core/Engine.hpp"
#include "platform/core/Node.hpp"
#include "platform/core/Scene.hpp"

namespace hr {

Scene& Component::scene() const {
    return owner->scene();
}
bool Component::stopUpdatesUnlessDrawn() {
    if (engine().drawing()) return false;
    stopUpdates();
    return true;
}

void Component::sleepUpdates() {
    // Does nothing before the component has a node or when it already sleeps.
    if (owner && !asleep) owner->scene().sleep(*this);
}
void Component::wakeUpdates() {
    if (owner && asleep) owner->scene().wake(*this);
}

Engine& Component::engine() const {
    return owner->scene().engine();
}
const Time& Component::time() const {
    return owner->scene().engine().time();
}
ComponentRef Component::selfRef() const {
    return ComponentRef(&owner->scene(), slot, gen);
}

Node* NodeRef::get() const {
    return owner ? owner->nodeAt(slot, gen) : nullptr;
}
Component* ComponentRef::get() const {
    return owner ? owner->componentAt(slot, gen) : nullptr;
}

} // namespace hr
