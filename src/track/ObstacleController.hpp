#pragma once

#include "platform/core/Component.hpp"
#include "platform/core/NodeRef.hpp"
#include "platform/core/Ref.hpp"
#include "platform/core/Task.hpp"
#include "platform/core/TemplateRef.hpp"

#include <glm/glm.hpp>

namespace hr {

class MeshRenderer;
class TextLabel;

/// A block on the road with a count: the body's time flows into it, a year against a point per tick,
/// until it breaks at zero. Tinted green to red by its count; its vane spins while it is drained.
class ObstacleController : public Component {
public:
    bool decrease = true;
    TemplateRef destroyEffect; ///< scene setting: spawned where the obstacle breaks
    int count = 0;             ///< scene setting: the count, shown on the label
    int startCount = 0;
    Ref<TextLabel> tmp;
    NodeRef player;
    NodeRef vane;
    Ref<MeshRenderer> meshRenderer;
    glm::vec4 redColor{0.6792453f, 0.02883587f, 0.05353504f, 1.0f};
    glm::vec4 greenColor{0.02745099f, 0.6784314f, 0.1075789f, 1.0f};

    void start() override;
    void update() override;

    /// A new count-down for this obstacle; nothing runs until a stage controller starts it as its own task.
    Task DecreaseCount();
    /// The tint for a count.
    glm::vec4 colorFor(int value) const;

private:
    void showCount();
};

} // namespace hr
