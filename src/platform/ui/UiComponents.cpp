/*
 * Ties the names used for UI components and their settings to the C++ members that hold them, with
 * one chained registration per component type.
 */
#include "platform/ui/UiComponents.hpp"

#include "platform/core/ComponentRegistry.hpp"
#include "platform/ui/UiButton.hpp"
#include "platform/ui/UiCanvas.hpp"
#include "platform/ui/UiImage.hpp"
#include "platform/ui/UiRect.hpp"
#include "platform/ui/UiText.hpp"

namespace hr {

// Members left out here, such as UiRect's pin and UiButton's reportedMiswiring, are run-time state
// and get no scene name.
void registerUiComponents(ComponentRegistry& r) {
    r.add<UiCanvas>("UiCanvas")
        .field("referenceWidth", &UiCanvas::referenceWidth)
        .field("referenceHeight", &UiCanvas::referenceHeight)
        .field("match", &UiCanvas::match)
        .field("sortOrder", &UiCanvas::sortOrder);
    // The vectors are registered as whole glm::vec3 members, although UiRect::place reads only
    // their x and y.
    r.add<UiRect>("UiRect")
        .field("anchorMin", &UiRect::anchorMin)
        .field("anchorMax", &UiRect::anchorMax)
        .field("pivot", &UiRect::pivot)
        .field("position", &UiRect::position)
        .field("size", &UiRect::size)
        .field("safeArea", &UiRect::safeArea)
        .field("fitInside", &UiRect::fitInside)
        .field("alpha", &UiRect::alpha);
    r.add<UiImage>("UiImage")
        .color("color", &UiImage::color)
        .field("picture", &UiImage::picture)
        .field("fill", &UiImage::fill)
        .field("cornerRadius", &UiImage::cornerRadius)
        .color("borderColor", &UiImage::borderColor)
        .field("borderWidth", &UiImage::borderWidth)
        .field("raycastTarget", &UiImage::raycastTarget);
    r.add<UiText>("UiText")
        .field("text", &UiText::text)
        .field("fontSize", &UiText::fontSize)
        .color("color", &UiText::color)
        .choice("align", &UiText::align, {"left", "center", "right"})
        .field("bold", &UiText::bold);
    // UiSystem::press looks the action up by name on each press, so a misspelt name shows as a
    // warning at the first tap.
    r.add<UiButton>("UiButton")
        .field("target", &UiButton::target)
        .field("action", &UiButton::action)
        .field("interactable", &UiButton::interactable);
}

} // namespace hr
