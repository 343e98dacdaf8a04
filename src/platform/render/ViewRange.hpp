#pragma once

#include <glm/glm.hpp>

namespace hr {

class Component;
class Engine;

/// Whether motion that is only there to be seen is worth running: within the main camera's far plane plus a
/// margin (the object's own size), or whenever there is no main camera. Beyond the far plane nothing is
/// drawn, so what stops there never pops into view. Allocation-free.
class ViewRange {
public:
    /// Room for an object's size around its position, world units.
    static constexpr float kMargin = 20.0f;

    /// The test at a world position, from where the camera is now.
    static bool contains(const Engine& engine, const glm::vec3& position, float margin = kMargin);
    /// For a component whose update only moves what is seen, at its own node: true when the camera may see
    /// it. Otherwise false, and its updates sleep until the camera could reach it or its node moves
    /// (ViewSleepers): a thousand far things then cost nothing a frame. Judged from where the camera stood
    /// as the frame began.
    static bool near(Component& self, float margin = kMargin);
};

} // namespace hr
