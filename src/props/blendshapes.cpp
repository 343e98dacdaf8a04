/*
 * Feeds two input axes into four blend shape weights each frame, doing nothing without a
 * SkinnedMeshRenderer.
 */
#include "props/blendshapes.hpp"

#include "platform/core/Engine.hpp"
#include "platform/core/Node.hpp"
#include "platform/render/SkinnedMeshRenderer.hpp"

namespace hr {

void blendshapes::start() {
    skinMR = node().getComponent<SkinnedMeshRenderer>();
}

void blendshapes::update() {
    SkinnedMeshRenderer* skin = skinMR.get();
    if (!skin) return;
    const float horizontal = engine().input().axis("Horizontal");
    const float vertical = engine().input().axis("Vertical");
    // Each axis drives a pair with opposite signs: horizontal 0.5 gives shape 18 a weight of 50
    // and shape 19 one of -50.
    skin->setBlendShapeWeight(18, 100.0f * horizontal);
    skin->setBlendShapeWeight(19, -100.0f * horizontal);
    skin->setBlendShapeWeight(16, 100.0f * vertical);
    skin->setBlendShapeWeight(17, -100.0f * vertical);
}

} // namespace hr
