#pragma once

namespace hr {

class ComponentRegistry;

/// Registers UiCanvas, UiRect, UiImage, UiText and UiButton with their scene fields.
void registerUiComponents(ComponentRegistry& registry);

} // namespace hr
