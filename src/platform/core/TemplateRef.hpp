#pragma once

#include "platform/core/NodeRef.hpp"

namespace hr {

/// A template set in a scene: a handle to the template's prototype tree, of which copies are spawned.
/// Tests false when the template is empty or was unloaded with its scene.
struct TemplateRef {
    NodeRef prototype;
    explicit operator bool() const { return static_cast<bool>(prototype); }
    Node* get() const { return prototype.get(); }
};

} // namespace hr
