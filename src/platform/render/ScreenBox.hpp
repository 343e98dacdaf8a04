#pragma once

#include <optional>

namespace hr {

class Camera;
class Node;
class TextLabel;

/// A box on the screen in pixels, x right and y down from the top-left corner: (x0, y0) to (x1, y1).
struct ScreenBox {
    float x0 = 0.0f;
    float y0 = 0.0f;
    float x1 = 0.0f;
    float y1 = 0.0f;

    /// True when the two boxes share some area (touching edges do not count).
    bool overlaps(const ScreenBox& other) const {
        return x0 < other.x1 && other.x0 < x1 && y0 < other.y1 && other.y0 < y1;
    }
    /// True when this box lies wholly inside `outer`.
    bool inside(const ScreenBox& outer) const {
        return x0 >= outer.x0 && y0 >= outer.y0 && x1 <= outer.x1 && y1 <= outer.y1;
    }
};

/// Where on a `width` x `height` screen `camera` sees the meshes drawn under `root` (its active mesh parts,
/// each by its bounding box); nullopt when none is wholly in front of the camera.
std::optional<ScreenBox> meshScreenBox(const Camera& camera, const Node& root, float width, float height);

/// Where on the screen `camera` sees a world label: the box of its line of text, from the letter height and
/// a bold digit's width (the renderer's font may be a little narrower); nullopt when it is behind the camera.
std::optional<ScreenBox> labelScreenBox(const Camera& camera, const TextLabel& label, float width,
                                        float height);

} // namespace hr
