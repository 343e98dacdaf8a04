/*
 * Lays out the UI trees under the scene's root canvases and turns them into taps and draw
 * commands. Layout flattens the active nodes into one list of elements, parents before children
 * and lower canvases before higher ones, each with its rectangle, scale, opacity and parent index.
 * Hit testing reads the list backwards and collecting reads it forwards, so what is drawn last
 * gets taps first. Both work on a list that the calling method has just rebuilt. A press, from the
 * pointer or by action name, ends in a registry lookup that invokes the action on a component of
 * the target node.
 */
#include "platform/ui/UiSystem.hpp"

#include "platform/audio/Audio.hpp"

#include "platform/core/ComponentRegistry.hpp"
#include "platform/core/Engine.hpp"
#include "platform/core/Log.hpp"
#include "platform/core/Node.hpp"
#include "platform/core/ProfileScope.hpp"
#include "platform/core/Scene.hpp"
#include "platform/input/Input.hpp"
#include "platform/ui/UiButton.hpp"
#include "platform/ui/UiCanvas.hpp"
#include "platform/ui/UiImage.hpp"
#include "platform/ui/UiText.hpp"

#include <algorithm>
#include <string>
#include <typeinfo>

namespace hr {
namespace {

UiScreenRect intersect(const UiScreenRect& a, const UiScreenRect& b) {
    const float left = std::max(a.x, b.x);
    const float top = std::max(a.y, b.y);
    const float right = std::min(a.x + a.width, b.x + b.width);
    const float bottom = std::min(a.y + a.height, b.y + b.height);
    // Rectangles that do not meet give size 0, never a negative one: spans 0..100 and 120..200
    // have left 120 and right 100, so the width is clamped from -20 to 0.
    return {left, top, std::max(right - left, 0.0f), std::max(bottom - top, 0.0f)};
}

// A node without a UiRect fills its parent, scaled about the centre by its own local scale.
UiScreenRect scaledAboutCentre(const UiScreenRect& r, glm::vec2 localScale) {
    // The absolute value makes a mirrored node (scale -1) keep its full rectangle. With width 200
    // at x 0 and scale 0.5, w is 100 and x becomes 50.
    const float w = r.width * std::abs(localScale.x);
    const float h = r.height * std::abs(localScale.y);
    return {r.x + 0.5f * (r.width - w), r.y + 0.5f * (r.height - h), w, h};
}

// Shrinks `r` about its pivot so it fits inside `frame`; returns the factor applied (1 when it fits).
float shrinkToFit(UiScreenRect& r, const UiScreenRect& frame, glm::vec2 pivot) {
    if (!(r.width > 0.0f) || !(r.height > 0.0f)) return 1.0f;
    // The smaller ratio wins so proportions hold: 200x100 in a 100x100 frame gives min(1, 0.5, 1)
    // = 0.5, and with pivot 0.5 the left edge moves from 0 to 50. Only sizes are compared; the
    // pivot point stays where it was.
    const float k = std::min({1.0f, frame.width / r.width, frame.height / r.height});
    // A frame with no width or height gives a factor of 0; the rectangle then keeps its size
    // instead of collapsing, which would also zero the scale of everything below it.
    if (!(k < 1.0f) || !(k > 0.0f)) return 1.0f;
    const float px = r.x + pivot.x * r.width;
    const float py = r.y + pivot.y * r.height;
    r.width *= k;
    r.height *= k;
    r.x = px - pivot.x * r.width;
    r.y = py - pivot.y * r.height;
    return k;
}

} // namespace

UiSystem::UiSystem(Engine& engine) : engine(engine) {}

UiScreenRect UiSystem::safeArea() const {
    if (hasCustomSafeArea) return customSafeArea;
    return {0.0f, 0.0f, engine.screenWidth(), engine.screenHeight()};
}

void UiSystem::layout() {
    const ProfileScope mark(engine.profiler(), "ui layout");
    const Scene& scene = engine.scene();
    if (scene.rootsVersion() != rootCanvasesVersion) {
        rootCanvases.clear();
        for (Node* root : scene.roots())
            if (auto* canvas = root->getComponent<UiCanvas>()) rootCanvases.push_back(canvas);
        rootCanvasesVersion = scene.rootsVersion();
    }
    // Refilled on every pass, unlike rootCanvases, because a canvas's sortOrder is a plain field
    // that can change without the scene's roots changing.
    canvases.clear();
    for (UiCanvas* canvas : rootCanvases)
        if (canvas->node().activeInHierarchy()) canvases.push_back(canvas);
    // Insertion sort: stable (ties keep root order), allocation-free, and there are only a few canvases.
    for (std::size_t i = 1; i < canvases.size(); ++i)
        for (std::size_t j = i; j > 0 && canvases[j - 1]->sortOrder > canvases[j]->sortOrder; --j)
            std::swap(canvases[j - 1], canvases[j]);

    elements.clear();
    const UiScreenRect screen{0.0f, 0.0f, engine.screenWidth(), engine.screenHeight()};
    for (UiCanvas* canvas : canvases) {
        const float scale = canvas->scaleFactor(screen.width, screen.height);
        layoutNode(canvas->node(), screen, glm::vec2(scale), 1.0f, -1, true);
    }
}

// Appends the node and then its subtree, depth first. An inactive node ends the descent, so
// UiRects below it keep the rectangle of their last layout.
void UiSystem::layoutNode(Node& node, const UiScreenRect& parentRect, glm::vec2 scale, float alpha,
                          int parent, bool canvasRoot) {
    if (!node.activeInHierarchy()) return;
    Element e;
    e.parent = parent;
    UiRect* placement = nullptr;
    // Exact types (the UI classes are final): much cheaper than dynamic_cast, and this runs for every
    // component of every UI node twice a frame.
    for (std::size_t i = 0; i < node.componentCount(); ++i) {
        // If a node carries two components of one UI type, the first in component order is used
        // and the others are ignored.
        Component* c = node.componentAt(i);
        const std::type_info& type = typeid(*c);
        if (type == typeid(UiRect))
            placement = placement ? placement : static_cast<UiRect*>(c);
        else if (type == typeid(UiImage))
            e.image = e.image ? e.image : static_cast<UiImage*>(c);
        else if (type == typeid(UiText))
            e.text = e.text ? e.text : static_cast<UiText*>(c);
        else if (type == typeid(UiButton))
            e.button = e.button ? e.button : static_cast<UiButton*>(c);
    }
    const glm::vec2 localScale(node.localScale());
    if (canvasRoot) {
        // The canvas is the screen itself, whatever its own fields or scale say.
        e.rect = parentRect;
        e.scale = scale;
    } else {
        // The safe area narrows only the frame this element is anchored in; its children are
        // placed in the element's own rectangle.
        const UiScreenRect frame =
            placement && placement->safeArea ? intersect(parentRect, safeArea()) : parentRect;
        e.rect =
            placement ? placement->place(frame, scale, localScale) : scaledAboutCentre(frame, localScale);
        // Children inherit the local scale and the fit factor, so their offsets and font sizes
        // shrink along: canvas scale 2, local scale 0.5 and a fit factor of 0.5 leave 0.5 screen
        // pixels per reference pixel.
        e.scale = scale * glm::abs(localScale);
        if (placement && placement->fitInside)
            e.scale *= shrinkToFit(e.rect, frame, glm::vec2(placement->pivot));
    }
    if (placement) placement->rect = e.rect;
    // Opacity multiplies down the tree: 0.5 inside 0.5 is drawn at 0.25. This applies to a UiRect
    // on the canvas node too.
    e.alpha = placement ? alpha * std::clamp(placement->alpha, 0.0f, 1.0f) : alpha;

    // An index, not a pointer, because elements may reallocate as descendants are added. For the
    // same reason the children receive the fields of the local e, not of the stored copy.
    const int self = static_cast<int>(elements.size());
    elements.push_back(e);
    for (Node* child : node.children())
        layoutNode(*child, e.rect, e.scale, e.alpha, self, false);
}

int UiSystem::hitTest(float x, float y) const {
    for (int i = static_cast<int>(elements.size()) - 1; i >= 0; --i) {
        const Element& e = elements[static_cast<std::size_t>(i)];
        // A button catches taps over its whole rectangle even without an image, and even when not
        // interactable; text alone catches none.
        const bool catches = e.button || (e.image && e.image->raycastTarget);
        if (catches && e.rect.contains(x, y)) return i;
    }
    return -1;
}

// Finds the nearest button at or above the element, so a tap on a picture inside a button belongs
// to that button. An index of -1 (no hit) gives null.
UiButton* UiSystem::buttonOf(int index) const {
    for (int i = index; i >= 0; i = elements[static_cast<std::size_t>(i)].parent)
        if (UiButton* b = elements[static_cast<std::size_t>(i)].button) return b;
    return nullptr;
}

bool UiSystem::handlePointer(const Input& input) {
    const ProfileScope mark(engine.profiler(), "ui");
    // A drag that went down off the UI presses nothing and may not start on it: no need to lay out and
    // hit-test under the finger every frame of a run, which is nearly every frame of play.
    if (input.pointerHeld() && !input.pointerDown() && !input.pointerUp() && !touchOnUi && !held)
        return overUi;
    layout();
    const int hit = hitTest(input.pointerX(), input.pointerY());
    UiButton* under = buttonOf(hit);
    overUi = hit >= 0;
    if (input.pointerDown()) {
        touchOnUi = overUi;
        // A button that is not interactable is not held, so lifting the finger does nothing, yet
        // touchOnUi is still set and the touch counts as being on the UI.
        held = under && under->interactable ? Ref<UiButton>(under) : Ref<UiButton>();
    } else if (!input.pointerHeld() && !input.pointerUp()) {
        // Not cleared in the release frame itself, only in a later frame with the pointer idle.
        touchOnUi = false;
    }
    // Goes false when the finger slides off the held button and true again when it returns;
    // collect draws the pressed look from it.
    heldOver = held && held.get() == under;
    if (input.pointerUp()) {
        UiButton* pressedOn = held.get();
        // Cleared before the press, so code run by the action no longer sees a held button. A down
        // and up within one frame still presses, since held was set just above.
        held = {};
        heldOver = false;
        // Like a phone: the press lands when the finger lifts inside the button it went down on.
        if (pressedOn && pressedOn == under) press(*pressedOn);
    }
    return overUi;
}

// Picks the topmost interactable button with this action, and does not try another if its press
// fails. Returning straight from the loop matters: an action that triggers a layout would clear
// the list being walked.
bool UiSystem::pressAction(std::string_view action) {
    layout();
    for (auto it = elements.rbegin(); it != elements.rend(); ++it)
        if (UiButton* b = it->button; b && b->interactable && b->action == action) return press(*b);
    return false;
}

bool UiSystem::press(UiButton& button) {
    Node& self = button.node();
    // Checked again here because the button may have been switched off between finger down and
    // finger up.
    if (!button.interactable || !self.activeInHierarchy()) return false;
    // Selection and sound come before the wiring is checked, so a button whose action cannot be
    // found still selects and clicks, but returns false.
    selection = self.ref();
    engine.audio().play(Sound::Button);
    const ComponentRegistry* registry = engine.registry();
    if (!registry) {
        if (!reportedNoRegistry)
            logWarning("UI button " + quotedText(self.name()) +
                       " was pressed but the engine has no component registry, "
                       "so no button can call its action");
        reportedNoRegistry = true;
        return false;
    }
    // An unset target means the button's own node; a target that was set and has gone is an error.
    const bool targetSet = button.target.scene() != nullptr;
    Node* target = targetSet ? button.target.get() : &self;
    const ActionInfo* info = nullptr;
    Component* receiver = target ? registry->findAction(*target, button.action, info) : nullptr;
    if (!receiver || !info) {
        if (!button.reportedMiswiring) {
            const std::string where = target ? "no component on " + quotedText(target->name()) + " offers it"
                                             : std::string("its target node is gone");
            logWarning("UI button " + quotedText(self.name()) + " is wired to action " +
                       quotedText(button.action) + " but " + where);
        }
        button.reportedMiswiring = true;
        return false;
    }
    // The action runs last; neither the button nor its target is read after it.
    info->invoke(*receiver);
    return true;
}

void UiSystem::collect(std::vector<UiDrawCommand>& out) {
    layout();
    out.clear();
    const UiButton* pressedButton = heldOver ? held.get() : nullptr;
    for (std::size_t i = 0; i < elements.size(); ++i) {
        const Element& e = elements[i];
        if (!e.image && !e.text) continue;
        // Pictures and labels below a button take its pressed and disabled state, not only those
        // on the button's own node.
        const UiButton* owner = buttonOf(static_cast<int>(i));
        UiDrawCommand cmd;
        cmd.rect = e.rect;
        cmd.pressed = owner && owner == pressedButton;
        cmd.disabled = owner && !owner->interactable;
        // Only the image needs an area; text is still emitted for an empty rectangle.
        const bool hasArea = e.rect.width > 0.0f && e.rect.height > 0.0f;
        if (!(e.alpha > 0.0f)) continue;
        if (const UiImage* image = e.image; image && hasArea && image->color.w > 0.0f && image->fill > 0.0f) {
            cmd.kind = UiDrawKind::Image;
            cmd.color = image->color;
            cmd.color.w *= e.alpha;
            cmd.fill = std::min(image->fill, 1.0f);
            // The smaller axis scale keeps corners round under uneven scaling: radius 10 at scale
            // (2, 1) gives 10 pixels.
            cmd.cornerRadius = std::max(image->cornerRadius, 0.0f) * std::min(e.scale.x, e.scale.y);
            cmd.borderColor = image->borderColor;
            cmd.borderWidth = std::max(image->borderWidth, 0.0f) * std::min(e.scale.x, e.scale.y);
            cmd.picture = image->picture;
            out.push_back(cmd);
        }
        if (const UiText* text = e.text; text && !text->text.empty() && text->color.w > 0.0f) {
            // Copied after the image was pushed, so the text lands on top of its own node's
            // picture; cmd may hold that picture's path, hence the reset below.
            UiDrawCommand line = cmd;
            line.kind = UiDrawKind::Text;
            line.color = text->color;
            line.color.w *= e.alpha;
            line.picture = {};
            line.text = text->text;
            line.fontSize = std::max(text->fontSize, 0.0f) * e.scale.y;
            line.align = text->alignment();
            line.bold = text->bold;
            out.push_back(line);
        }
    }
}

} // namespace hr

namespace hr {

UiSystem& Engine::ui() {
    return systemOr<UiSystem>(EngineSlot::Ui, [&] { return std::make_unique<UiSystem>(*this); });
}

} // namespace hr
