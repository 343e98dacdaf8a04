#pragma once

#include "platform/core/Ref.hpp"
#include "platform/render/CameraTravel.hpp"

#include <glm/glm.hpp>

#include <cstddef>
#include <vector>

namespace hr {

class Camera;
class Component;

/// Components whose motion is only there to be seen, asleep while they are beyond the main camera's reach
/// (see ViewRange::near). Each waits until the camera has travelled as far as it was beyond reach: the
/// camera's distance to a thing that stays put cannot shrink faster than the camera moves, so a thousand
/// far things cost nothing a frame. A thing that moves wakes at once (Component::sleepUpdates). The
/// engine's render state holds one and ticks it before each frame's updates. Allocation-free after
/// construction.
class ViewSleepers {
public:
    /// Room for this many sleepers; beyond it a far thing stays on the update list.
    static constexpr std::size_t kCapacity = 8192;

    ViewSleepers();

    /// Once a frame before the updates: adds the camera's travel since the last frame and wakes whatever
    /// it may now reach. A missing camera wakes everything (nothing is out of reach without one).
    void beforeUpdates(const Camera* camera);
    /// Where the camera stood when this frame began (the place every sleeper was judged from), or false
    /// before the first frame with a camera.
    bool cameraAtFrameStart(glm::vec3& out) const;
    /// Puts `component` to sleep until the camera has travelled `beyond` further. False (and awake) when
    /// full.
    bool sleepFor(Component& component, float beyond);

    std::size_t size() const { return heap.size(); }

private:
    struct Sleeper {
        double wakeAt; // camera travel at which it may be within reach
        ComponentRef who;
    };
    void wakeAll();

    std::vector<Sleeper> heap; // soonest first
    CameraTravel travel;
};

} // namespace hr
