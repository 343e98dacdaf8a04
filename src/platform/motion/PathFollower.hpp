#pragma once

#include "platform/core/Component.hpp"
#include "platform/core/NodeRef.hpp"
#include "platform/motion/Spline.hpp"

#include <glm/gtc/quaternion.hpp>

namespace hr {

/// Moves its node along a smooth path through the children of `path` (in child order), at `speed`
/// world units per second of game time measured along the arc, facing the direction of travel.
/// The speed may be set at any moment; 0 stops it. It stops at the path's end.
class PathFollower : public Component {
public:
    NodeRef path;          ///< scene setting: the node whose children are the control points
    float speed = 0.0f;    ///< scene setting: initial follow speed, units per second
    float distance = 0.0f; ///< scene setting: where along the path the node starts

    float followSpeed() const { return speed; }
    void setFollowSpeed(float value) { speed = value; }
    /// Distance travelled along the arc, in world units.
    float travelled() const { return distance; }
    float pathLength() const { return spline.length(); }
    bool atEnd() const { return !spline.empty() && distance >= spline.length(); }
    /// Rebuilds the curve from the path's children (after moving them).
    void rebuild();
    /// World position and facing at a distance along the path (for placing things).
    const Spline& curve() const { return spline; }

    void awake() override;
    void update() override;

private:
    void place();
    Spline spline;
};

/// Builds the curve through the children of a path node (world positions, child order).
void buildPathSpline(const Node& path, Spline& out);
/// Rotation whose forward (+Z) points along `direction`, keeping +Y up.
glm::quat facing(const glm::vec3& direction);

} // namespace hr
