#include "platform/physics/Fracture.hpp"

#include "platform/audio/Audio.hpp"
#include "platform/core/Engine.hpp"
#include "platform/core/Node.hpp"
#include "platform/physics/PhysicsSystem.hpp"

namespace hr {

namespace {
// Pieces pass through each other, so nothing in the physics pushes a packed set of them apart: the break
// throws them outward and a little up itself, from a point under the object's centre.
constexpr float kBurstDepth = 1.0f;    // m below the object's origin
constexpr float kBurstRadius = 4.0f;   // m
constexpr float kBurstStrength = 3.5f; // N·s at the burst point
} // namespace

Node* Fracture::demolish() {
    Node& object = node();
    engine().audio().play(Sound::Break);
    const glm::vec3 burst = object.worldPosition() - kBurstDepth * object.up();
    Node* copy = scene().spawn(pieces, object.worldPosition(), object.worldRotation());
    // Out of play at once: its colliders leave the world, so its contacts end now.
    object.setActive(false);
    scene().destroy(object);
    if (copy) {
        scene().destroy(*copy, piecesLifetime);
        engine().physics().blast(burst, kBurstRadius, kBurstStrength);
    }
    return copy;
}

} // namespace hr
