#pragma once

#include <string>

namespace hr {

/// One problem found in a scene or template file: `file: /json/pointer: message`.
struct LoadProblem {
    std::string file;
    std::string pointer;
    std::string message;
    bool warning = false;
    /// The problem as one line, the way `check` prints it.
    std::string text() const;
};

} // namespace hr
