#pragma once

#include "platform/core/Component.hpp"
#include "platform/core/Ref.hpp"

namespace hr {

class SkinnedMeshRenderer;

/// A face whose blend shapes 16 to 19 follow the "Horizontal" and "Vertical" input axes.
class blendshapes : public Component {
public:
    Ref<SkinnedMeshRenderer> skinMR;

    void start() override;
    void update() override;
};

} // namespace hr
