#pragma once

#include "platform/Component.hpp"
#include "platform/Ref.hpp"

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
