#pragma once

#include "platform/Component.hpp"
#include "platform/NodeRef.hpp"
#include "platform/Ref.hpp"
#include "platform/TemplateRef.hpp"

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
