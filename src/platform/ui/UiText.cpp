/*
 * Turns the scene's alignment string into the enum, by exact, case-sensitive comparison.
 */
#include "platform/ui/UiText.hpp"

namespace hr {

UiTextAlign UiText::alignment() const {
    if (align == "left") return UiTextAlign::Left;
    if (align == "right") return UiTextAlign::Right;
    return UiTextAlign::Center;
}

} // namespace hr
