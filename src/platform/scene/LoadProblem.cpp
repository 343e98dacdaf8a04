#include "platform/scene/LoadProblem.hpp"

namespace hr {

std::string LoadProblem::text() const {
    return file + ": " + (pointer.empty() ? "/" : pointer) + ": " + (warning ? "warning: " : "") + message;
}

} // namespace hr
