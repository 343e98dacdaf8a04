/*
 * Reaches the engine through the owning node and its scene, and turns slot and generation handles
 * back into pointers.
 */
#include "platform/Component.hpp"

#include "platform/Engine.hpp"
#include "platform/Node.hpp"
#include "platform/Scene.hpp"

namespace hr {

Scene& Component::scene() const {
    return owner->scene();
}
// Returns true when updates were stopped, so a caller can leave early; a drawing engine keeps
// them.
bool Component::stopUpdatesUnlessDrawn() {
    if (engine().drawing()) return false;
    stopUpdates();
    return true;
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
