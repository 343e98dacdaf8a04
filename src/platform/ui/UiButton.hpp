#pragma once

#include "platform/core/Component.hpp"
#include "platform/core/NodeRef.hpp"

#include <string>

namespace hr {

/// Makes its node's UI rectangle a button: a tap (down and up inside it) calls `action`, a registered
/// action of a component on `target` (see ComponentRegistry::Builder::action), and makes this node the
/// selected element. Taps on any part of the node's subtree that catches taps count for the button.
/// UiSystem does the pressing; the button holds the wiring.
class UiButton final : public Component {
public:
    NodeRef target;     ///< scene setting: node with the component offering the action; empty = this node
    std::string action; ///< scene setting: the action's name, e.g. "StartGame"
    bool interactable = true; ///< scene setting: false still catches taps but presses nothing

private:
    friend class UiSystem;
    bool reportedMiswiring = false; // one warning per button, not one per tap
};

} // namespace hr
