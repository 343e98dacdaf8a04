#pragma once

namespace hr {

class ComponentRegistry;

/// Registers ParticleEmitter and AnimationRig with their scene fields.
void registerRenderComponents(ComponentRegistry& registry);

} // namespace hr
