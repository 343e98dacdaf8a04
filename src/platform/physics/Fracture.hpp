#pragma once

#include "platform/core/Component.hpp"
#include "platform/core/TemplateRef.hpp"

namespace hr {

/// Lets its object shatter: demolish() replaces the object by a copy of the pieces template at the
/// object's place and takes the object out of play at once (its contacts end), then the pieces fly
/// as rigid bodies and are cleared away after `piecesLifetime` seconds.
class Fracture : public Component {
public:
    TemplateRef pieces;          ///< scene setting: a template whose direct children are the pieces
    float piecesLifetime = 4.0f; ///< scene setting: seconds before the pieces are removed

    /// Shatters the object. Returns the copy of the pieces (a loan for this call), or nullptr.
    Node* demolish();
};

} // namespace hr
