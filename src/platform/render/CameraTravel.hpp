#pragma once

#include <glm/glm.hpp>

namespace hr {

/// How far a camera has moved in all, one position a frame. The camera's distance to a thing that stays
/// put cannot shrink by more than that, so a thing some way beyond the camera's reach may be left alone
/// until the camera has travelled as far (ViewSleepers, SceneRenderer). A cut to another view counts as
/// the jump it is.
class CameraTravel {
public:
    /// Adds the way from the last position given; the first call only starts the count.
    void moveTo(const glm::vec3& at) {
        if (started) travelled += static_cast<double>(glm::length(at - lastAt));
        lastAt = at;
        started = true;
    }
    /// Forgets the camera (none this frame): the next moveTo starts again from where it is.
    void lose() { started = false; }

    double distance() const { return travelled; }
    bool known() const { return started; }
    /// The position given last; meaningful only while known().
    const glm::vec3& position() const { return lastAt; }

private:
    double travelled = 0.0;
    glm::vec3 lastAt{0.0f};
    bool started = false;
};

} // namespace hr
