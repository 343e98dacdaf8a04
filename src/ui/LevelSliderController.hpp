#pragma once

#include "platform/core/Component.hpp"
#include "platform/core/NodeRef.hpp"

namespace hr {

/// The level bar: the current and next level numbers, and a slide whose width is the progress.
class LevelSliderController : public Component {
public:
    NodeRef currentLevelText; ///< scene setting
    NodeRef nextLevelText;    ///< scene setting
    static inline float maxValue = 0.0f;
    static inline float value = 0.0f;
    NodeRef slide;
    NodeRef crawlBaby, walkingBaby, kid, teen;

    void awake() override;
    void onEnable() override;
    void onDisable() override;
    void update() override;
    void SetSliderImages();
    static void resetStatics();

private:
    void applySlide();
};

} // namespace hr
