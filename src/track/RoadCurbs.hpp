#pragma once

#include "platform/core/Component.hpp"
#include "platform/core/NodeRef.hpp"

#include <glm/glm.hpp>

namespace hr {

/// The road's curbs, laid along the path's curve as short straight pieces that meet end to end with a
/// round post at each bend, so a curve shows no step where the road's own pieces join. Only drawn: a run
/// nobody watches builds nothing.
class RoadCurbs : public Component {
public:
    NodeRef path;           ///< scene setting: the path node the road follows
    float from = 0.0f;      ///< scene setting: distance along the path where the road starts
    float to = 0.0f;        ///< scene setting: distance where it ends
    float halfWidth = 5.5f; ///< scene setting: from the path to the road's edge
    float top = 0.0f;       ///< scene setting: height of the road's surface above the path
    glm::vec4 color{1.0f};  ///< scene setting: the curb's top
    glm::vec4 edgeColor{0.35f, 0.31f, 0.4f, 1.0f}; ///< scene setting: the band beside and below it

    void start() override;
};

} // namespace hr
