/*
 * Formats a load problem as one line of text, with an empty pointer shown as "/".
 */
#include "platform/scene/LoadProblem.hpp"

#include "platform/core/Log.hpp"

namespace hr {

std::string LoadProblem::text() const {
    return escapedText(file) + ": " + (pointer.empty() ? "/" : escapedText(pointer)) + ": " +
           (warning ? "warning: " : "") + message;
}

} // namespace hr
