/*
 * Tells the component registry which members of the particle, rig and label components a scene can
 * set, and under which names. Each name is tied to a member pointer, so renaming a string changes
 * what scenes must write while renaming a member does not.
 */
#include "platform/render/RenderComponents.hpp"

#include "platform/core/ComponentRegistry.hpp"
#include "platform/render/AnimationRig.hpp"
#include "platform/render/FloatingLabels.hpp"
#include "platform/render/ParticleEmitter.hpp"

namespace hr {

void registerRenderComponents(ComponentRegistry& r) {
    // These choices mirror the strings ParticleEmitter::modeKind() compares. A mode added only
    // here would run as a burst, its fallback.
    r.add<ParticleEmitter>("ParticleEmitter")
        .choice("mode", &ParticleEmitter::mode, {"burst", "sparkle", "stream", "glow"})
        .color("color", &ParticleEmitter::color)
        .color("color2", &ParticleEmitter::color2)
        .color("outline", &ParticleEmitter::outline)
        .field("count", &ParticleEmitter::count)
        .field("size", &ParticleEmitter::size)
        .field("speed", &ParticleEmitter::speed)
        .field("lifetime", &ParticleEmitter::lifetime)
        .field("rate", &ParticleEmitter::rate)
        .field("radius", &ParticleEmitter::radius)
        .field("target", &ParticleEmitter::target);
    r.add<AnimationRig>("AnimationRig")
        .field("speed", &AnimationRig::speed)
        .field("amount", &AnimationRig::amount);
    r.add<FloatingLabels>("FloatingLabels")
        .field("capacity", &FloatingLabels::capacity)
        .field("seconds", &FloatingLabels::seconds)
        .field("rise", &FloatingLabels::rise)
        .field("size", &FloatingLabels::size)
        .field("spread", &FloatingLabels::spread);
}

} // namespace hr
