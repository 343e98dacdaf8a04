#include "platform/ComponentRegistry.hpp"

namespace hr {

// The game's own component types, with the fields a level designer may set in scene files.
void registerGameComponents(ComponentRegistry& registry) { (void)registry; }

} // namespace hr
