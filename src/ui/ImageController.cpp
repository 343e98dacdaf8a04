#include "ui/ImageController.hpp"

#include "ui/LevelSliderController.hpp"

#include "game/GameController.hpp"
#include "track/ObstacleController.hpp"

#include "platform/core/Engine.hpp"
#include "platform/core/Node.hpp"
#include "platform/core/Time.hpp"
#include "platform/render/Camera.hpp"
#include "platform/render/ScreenBox.hpp"
#include "platform/render/TextLabel.hpp"
#include "platform/render/ViewRange.hpp"
#include "platform/ui/UiImage.hpp"
#include "platform/ui/UiRect.hpp"
#include "platform/ui/UiSystem.hpp"
#include "platform/ui/UiText.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>

namespace hr {

namespace {

constexpr float kSafeMargin = 12.0f; // pixels kept clear of the safe area's edge
constexpr float kFadeRate = 12.0f;   // 1/s: how fast the bar fades out over a count and back

// One walk for what the bar keeps clear of: every obstacle (its count) and the first level bar.
void collectLandmarks(const Node& node, std::vector<Ref<ObstacleController>>& obstacles, NodeRef& levelBar) {
    if (auto* obstacle = node.getComponent<ObstacleController>()) obstacles.emplace_back(obstacle);
    if (!levelBar.get() && node.getComponent<LevelSliderController>()) levelBar = node.ref();
    for (const Node* child : node.children())
        collectLandmarks(*child, obstacles, levelBar);
}

// The lowest screen edge of a node's UI and of everything active below it, or `below` when lower.
float lowestEdge(const Node& node, float below) {
    if (!node.activeInHierarchy()) return below;
    if (const UiRect* r = node.getComponent<UiRect>(); r && r->screenRect().height > 0)
        below = std::max(below, r->screenRect().y + r->screenRect().height);
    for (const Node* child : node.children())
        below = lowestEdge(*child, below);
    return below;
}

} // namespace

void ImageController::resetStatics() {
    maxValue = 0;
    value = 0;
}

void ImageController::awake() {
    Node& self = node();
    auto at = [&self](std::size_t i) { return self.child(i) ? self.child(i)->ref() : NodeRef{}; };
    crawlBaby = at(2);
    walkingBaby = at(3);
    kid = at(4);
    teen = at(5);
    preAdult = at(6);
    adult = at(7);
    bestAdult = at(8);
    fillArea = self.child(1) ? self.child(1)->getComponent<UiImage>() : nullptr;
    ageText = self.child(9) ? self.child(9)->getComponent<UiText>() : nullptr;
}

void ImageController::onEnable() {
    SetSliderImages();
}

float ImageController::fillFraction() {
    if (value == 0) return 0.0f;
    return std::clamp(static_cast<float>(value) / static_cast<float>(maxValue), 0.0f, 1.0f);
}

void ImageController::update() {
    mainCamera = engine().mainCamera();
    // Where the bar sits and how it fades is only seen: a headless run spends nothing on it.
    if (Camera* camera = engine().drawing() ? mainCamera.get() : nullptr) {
        place(*camera);
        fade(*camera);
    }
    if (UiImage* fill = fillArea.get()) fill->fill = fillFraction();
    showAge();
}

UiScreenRect ImageController::screenBounds() const {
    const UiRect* frame = node().getComponent<UiRect>();
    if (!frame) return {};
    ScreenBox box{1e30f, 1e30f, -1e30f, -1e30f};
    // Parts not laid out yet have no area and take no part.
    auto add = [&box](const UiScreenRect& r) {
        if (!(r.width > 0.0f) || !(r.height > 0.0f)) return;
        box = {std::min(box.x0, r.x), std::min(box.y0, r.y), std::max(box.x1, r.x + r.width),
               std::max(box.y1, r.y + r.height)};
    };
    add(frame->screenRect());
    for (const Node* child : node().children())
        if (child->activeSelf())
            if (const UiRect* part = child->getComponent<UiRect>()) add(part->screenRect());
    if (box.x1 < box.x0) return {};
    return {box.x0, box.y0, box.x1 - box.x0, box.y1 - box.y0};
}

float ImageController::opacity() const {
    const UiRect* frame = node().getComponent<UiRect>();
    return frame ? frame->alpha : 1.0f;
}

void ImageController::place(Camera& camera) {
    UiRect* rect = node().getComponent<UiRect>();
    const GameController::Body serving = GameController::bodyOf(GameController::currentForm);
    Node* body = GameController::bodyNode(serving);
    if (!rect || !body) return;
    refreshObstacles();
    // The baby is the shortest: its bar sits lower.
    const float height = serving == GameController::Body::Baby ? 5.0f : 7.0f;
    const glm::vec3 anchor = body->worldPosition() + height * node().up();
    const glm::vec3 screen = camera.worldToScreen(anchor, engine().screenWidth(), engine().screenHeight());
    float x = screen.x;
    float y = screen.y;
    // The parts' reach from the pivot, from a layout around the last pin (a held finger skips the frame's
    // own layout, so do not count on it).
    engine().ui().layout();
    const UiScreenRect own = rect->screenRect();
    const UiScreenRect all = screenBounds();
    const bool laidOut = rect->hasScreenPosition() && all.width > 0.0f && all.height > 0.0f;
    const float pivotX = own.x + own.width * rect->pivot.x;
    const float pivotY = own.y + own.height * rect->pivot.y;
    const float left = laidOut ? pivotX - all.x : 0.0f;
    const float right = laidOut ? all.x + all.width - pivotX : 0.0f;
    const float up = laidOut ? pivotY - all.y : 0.0f;
    const float down = laidOut ? all.y + all.height - pivotY : 0.0f;
    // Keep the whole bar (icon and number included) inside the safe area.
    if (laidOut) {
        const UiScreenRect safe = engine().ui().safeArea();
        const float m = kSafeMargin;
        float top = safe.y;
        if (const Node* bar = levelBar.get()) top = std::max(top, lowestEdge(*bar, top));
        const float bottom = safe.y + safe.height;
        if (safe.width >= left + right + 2.0f * m)
            x = std::clamp(x, safe.x + left + m, safe.x + safe.width - right - m);
        if (bottom - top >= up + down + 2.0f * m) y = std::clamp(y, top + up + m, bottom - down - m);
    }
    rect->setScreenPosition(x, y);
    placed = {x - left, y - up, x + right, y + down};
}

void ImageController::refreshObstacles() {
    const Scene& s = scene();
    if (s.rootsVersion() == obstaclesVersion) return;
    // Effects and pieces come and go all through a run, and nearly never an obstacle: the scene is walked
    // again at most every few frames while the level bar found last time is still there.
    constexpr std::uint64_t kWalkEvery = 15;
    const std::uint64_t frame = time().frameCount();
    if (levelBar.get() && frame < walkedAtFrame + kWalkEvery) return;
    walkedAtFrame = frame;
    obstaclesVersion = s.rootsVersion();
    obstacles.clear();
    levelBar = {};
    for (const Node* root : s.roots())
        collectLandmarks(*root, obstacles, levelBar);
}

void ImageController::fade(Camera& camera) {
    UiRect* rect = node().getComponent<UiRect>();
    if (!rect) return;
    refreshObstacles();
    const ScreenBox view{0.0f, 0.0f, engine().screenWidth(), engine().screenHeight()};
    coveringCount = false;
    if (placed.x1 > placed.x0) {
        for (const Ref<ObstacleController>& ref : obstacles) {
            const ObstacleController* obstacle = ref.get();
            if (!obstacle || !obstacle->node().activeInHierarchy()) continue;
            const TextLabel* label = obstacle->tmp.get();
            if (!label || label->text.empty()) continue;
            // Beyond the far plane a count is not drawn: no need to project it (a long level has hundreds).
            if (!ViewRange::contains(engine(), label->node().worldPosition())) continue;
            const auto box = labelScreenBox(camera, *label, view.x1, view.y1);
            if (box && box->overlaps(view) && box->overlaps(placed)) {
                coveringCount = true;
                break;
            }
        }
    }
    const float wanted = coveringCount ? kFadedAlpha : 1.0f;
    const float dt = time().deltaTime();
    rect->alpha = dt > 0.0f ? wanted + (rect->alpha - wanted) * std::exp(-kFadeRate * dt) : rect->alpha;
    if (std::abs(rect->alpha - wanted) < 0.01f) rect->alpha = wanted;
}

void ImageController::showAge() {
    UiText* text = ageText.get();
    const int age = std::max(GameController::age, 0);
    if (!text || age == shownAge) return;
    shownAge = age;
    char digits[16];
    const auto end = std::to_chars(digits, digits + sizeof digits, age).ptr;
    text->text.assign(digits, end); // a few digits: fits the string's own buffer
}

void ImageController::SetSliderImages() {
    const NodeRef icons[] = {crawlBaby, walkingBaby, kid, teen, preAdult, adult, bestAdult};
    const int form = static_cast<int>(GameController::currentForm);
    if (form < 0 || form > 6) return;
    if (Node* shown = icons[form].get()) shown->setActive(true);
    for (int i = 0; i < 7; ++i)
        if (i != form)
            if (Node* other = icons[i].get()) other->setActive(false);
}

} // namespace hr
