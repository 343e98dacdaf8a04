#pragma once

namespace hr {

class ComponentRegistry;

/// Registers the engine's own component types (renderers, cameras, colliders, path follower, UI, ...).
void registerPlatformComponents(ComponentRegistry& registry);

} // namespace hr
