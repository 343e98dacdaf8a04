#pragma once

#include "platform/core/EngineSystem.hpp"
#include "platform/core/NodeRef.hpp"
#include "platform/core/Ref.hpp"
#include "platform/ui/UiRect.hpp"
#include "platform/ui/UiText.hpp"

#include <glm/glm.hpp>

#include <string_view>
#include <vector>

namespace hr {

class Engine;
class Input;
class Node;
class UiButton;
class UiCanvas;
class UiImage;

/// What a draw command paints: an image (picture or plain rounded rectangle) or a line of text.
enum class UiDrawKind { Image, Text };

/// One thing for the renderer to draw, in screen pixels. The strings are borrowed from the components and
/// are valid until the scene next changes: use them within the frame that collected them.
struct UiDrawCommand {
    UiDrawKind kind = UiDrawKind::Image;
    UiScreenRect rect;           ///< where, screen pixels (the whole rectangle; see fill)
    glm::vec4 color{1.0f};       ///< tint, alpha included
    float fill = 1.0f;           ///< image: drawn fraction 0..1 of the width, from the left
    float cornerRadius = 0.0f;   ///< image: screen pixels
    glm::vec4 borderColor{0.0f}; ///< image: the line inside its edge
    float borderWidth = 0.0f;    ///< image: screen pixels, 0 = none
    std::string_view picture;    ///< image: PNG path relative to the asset folder, "" for a plain rectangle
    std::string_view text;       ///< text: the line to draw
    float fontSize = 0.0f;       ///< text: line height, screen pixels
    UiTextAlign align = UiTextAlign::Center; ///< text: horizontal placement, centred vertically
    bool bold = false;                       ///< text
    bool pressed = false;                    ///< part of a button the finger is holding down
    bool disabled = false;                   ///< part of a button that is not interactable
};

/// The engine's UI service: lays out every canvas found on the scene's root nodes, turns taps into button
/// presses, keeps the selected element and hands the renderer the elements to draw. Headless: it knows
/// nothing of how things are drawn. Main thread only.
///
/// Order: canvases by ascending sortOrder (ties: scene root order); inside a canvas, depth first, a parent
/// before its children, earlier siblings first. Later means drawn on top and hit first. Only nodes
/// active in the hierarchy take part. A node without a UiRect fills its parent's rectangle.
class UiSystem final : public EngineSystem {
public:
    /// Serves `engine`'s scene; holds no scene state of its own beyond weak handles.
    explicit UiSystem(Engine& engine);

    /// Once per frame after input is latched: lays out, then presses the button a tap went down and up
    /// on (the topmost element catching taps under the pointer, or the button above it in the tree, when
    /// the finger went down and again when it lifts). Returns pointerOverUi().
    bool handlePointer(const Input& input);
    void onPointer(const Input& input) override { handlePointer(input); }
    /// The pointer was over an element catching taps at the last handlePointer that hit-tested: every
    /// frame but those of a drag that went down off the UI, which keep the value from its start.
    bool pointerOverUi() const { return overUi; }
    /// The touch going on (or ending) at the last handlePointer went down on an element catching taps;
    /// gameplay that steers by dragging ignores such touches.
    bool touchBeganOnUi() const { return touchOnUi; }

    /// Presses the topmost active, interactable button wired to `action`, as a tap would (scripted input,
    /// keyboard shortcuts). Elements covering the button do not stop it. False when there is none or its
    /// action could not be called.
    bool pressAction(std::string_view action);
    /// Presses `button` now if its node is active and it is interactable: selects it and calls its action.
    /// Returns whether the action ran; a miswired button is reported once and selected all the same.
    bool press(UiButton& button);

    /// The node of the button pressed last, or an empty handle.
    NodeRef selected() const { return selection; }

    /// The part of the screen clear of notches and rounded corners, pixels; the whole screen unless set.
    UiScreenRect safeArea() const;
    /// Sets the safe area (device or tests); clearSafeArea() goes back to the whole screen.
    void setSafeArea(const UiScreenRect& area) {
        customSafeArea = area;
        hasCustomSafeArea = true;
    }
    void clearSafeArea() { hasCustomSafeArea = false; }

    /// Recomputes every element's screen rectangle (UiRect::screenRect) from the canvases down. Runs
    /// inside handlePointer, pressAction and collect; call it to read rectangles right after a change.
    void layout();
    /// Clears `out` and fills it with the visible elements in draw order (for each node its image, then
    /// its text). Keeps `out`'s storage: a steady frame allocates nothing.
    void collect(std::vector<UiDrawCommand>& out);

private:
    struct Element {
        UiImage* image = nullptr;
        UiText* text = nullptr;
        UiButton* button = nullptr;
        UiScreenRect rect;
        glm::vec2 scale{1.0f}; // screen pixels per reference pixel, local scales included
        float alpha = 1.0f;    // opacity, the element's and its ancestors' multiplied
        int parent = -1;       // index in elements, -1 for a canvas root
    };

    void layoutNode(Node& node, const UiScreenRect& parentRect, glm::vec2 scale, float alpha, int parent,
                    bool canvasRoot);
    /// Index of the topmost element catching taps at (x, y), or -1.
    int hitTest(float x, float y) const;
    /// The button of element `index` or of its nearest ancestor, or nullptr.
    UiButton* buttonOf(int index) const;

    Engine& engine;
    // Rebuilt by every layout(); the pointers are only used within the call that rebuilt them.
    std::vector<UiCanvas*> canvases;
    // The canvases on root nodes, in root order, as of the scene's rootsVersion() noted with them: a
    // level has hundreds of roots and only a few canvases.
    std::vector<UiCanvas*> rootCanvases;
    std::uint64_t rootCanvasesVersion = ~std::uint64_t{0};
    std::vector<Element> elements;
    NodeRef selection;
    Ref<UiButton> held; // the button the current touch went down on
    bool heldOver = false;
    bool overUi = false;
    bool touchOnUi = false;
    bool reportedNoRegistry = false;
    UiScreenRect customSafeArea;
    bool hasCustomSafeArea = false;
};

} // namespace hr
