#pragma once

#include "platform/core/Component.hpp"
#include "platform/core/NodeRef.hpp"
#include "platform/core/Ref.hpp"

namespace hr {

class Camera;
class UiImage;

/// The age bar: floats above the active body on screen, fills with the age reached within the current
/// form's band and shows the current form's stage icon (children 2 to 8 of its node; the fill on child 1).
class ImageController : public Component {
public:
    static inline int maxValue = 0;
    static inline int value = 0;

    NodeRef crawlBaby, walkingBaby, kid, teen, preAdult, adult, bestAdult;
    Ref<UiImage> fillArea;
    Ref<Camera> mainCamera;

    void awake() override;
    void onEnable() override;
    void update() override;

    /// Shows the icon of the current form first, then hides the other six.
    void SetSliderImages();
    /// The fill fraction the bar shows for the current value and maximum.
    static float fillFraction();
    static void resetStatics();
};

} // namespace hr
