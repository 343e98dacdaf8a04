#pragma once

#include "platform/core/Component.hpp"
#include "platform/core/NodeRef.hpp"
#include "platform/core/Ref.hpp"
#include "platform/render/ScreenBox.hpp"

#include <cstdint>
#include <vector>

namespace hr {

class Camera;
class ObstacleController;
class UiImage;
class UiText;
struct UiScreenRect;

/// The age bar: floats above the active body on screen, fills with the age reached within the current
/// form's band and shows the current form's stage icon (children 2 to 8 of its node; the fill on child 1)
/// and the age as a number (child 9). It stays whole inside the safe area, and fades while it lies over
/// an obstacle's count so the count stays readable, and below the level bar, which would hide its number.
class ImageController : public Component {
public:
    static inline int maxValue = 0;
    static inline int value = 0;
    /// Opacity of the bar while it lies over an obstacle's count.
    static constexpr float kFadedAlpha = 0.35f;

    NodeRef crawlBaby, walkingBaby, kid, teen, preAdult, adult, bestAdult;
    Ref<UiImage> fillArea;
    Ref<UiText> ageText;
    Ref<Camera> mainCamera;

    void awake() override;
    void onEnable() override;
    void update() override;

    /// Shows the icon of the current form first, then hides the other six.
    void SetSliderImages();
    /// The fill fraction the bar shows for the current value and maximum.
    static float fillFraction();
    static void resetStatics();

    /// The bar's whole box on screen as of the last layout: its frame and every part shown, pixels.
    UiScreenRect screenBounds() const;
    /// The opacity the bar is drawn with now (1, or towards kFadedAlpha over a count).
    float opacity() const;
    /// Whether the bar's box overlaps the count of an obstacle in view, as of this frame's placement.
    bool overCount() const { return coveringCount; }

private:
    void place(Camera& camera);
    void showAge();
    void fade(Camera& camera);
    void refreshObstacles();

    std::vector<Ref<ObstacleController>> obstacles; // kept between frames: a steady frame allocates nothing
    NodeRef levelBar; // the level bar at the top of the play screen: the age bar stays below it
    std::uint64_t obstaclesVersion = ~std::uint64_t{0};
    std::uint64_t walkedAtFrame = 0; // when the scene was last walked for them
    ScreenBox placed{};              // the whole bar where this frame's pin puts it
    int shownAge = -1;
    bool coveringCount = false;
};

} // namespace hr
