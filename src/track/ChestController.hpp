#pragma once

#include "platform/core/Component.hpp"
#include "platform/core/NodeRef.hpp"
#include "platform/core/Ref.hpp"
#include "platform/core/TemplateRef.hpp"

namespace hr {

class Animator;

/// The chest at the end of the bonus stretch: stops the character, opens, shows its effects, hides the
/// age bar and ends the bonus drain.
class ChestController : public Component {
public:
    TemplateRef chestEffect; ///< scene setting
    Ref<Animator> anim;
    NodeRef player;
    NodeRef openEffect;
    bool collected = false;

    void start() override;
    void CollectChest();
};

} // namespace hr
