#include "platform/physics/Fracture.hpp"

#include "platform/audio/Audio.hpp"
#include "platform/core/Engine.hpp"
#include "platform/core/Node.hpp"

namespace hr {

Node* Fracture::demolish() {
    Node& object = node();
    engine().audio().play(Sound::Break);
    Node* copy = scene().spawn(pieces, object.worldPosition(), object.worldRotation());
    // Out of play at once: its colliders leave the world, so its contacts end now.
    object.setActive(false);
    scene().destroy(object);
    if (copy) scene().destroy(*copy, piecesLifetime);
    return copy;
}

} // namespace hr
