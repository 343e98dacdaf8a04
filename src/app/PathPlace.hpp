#pragma once

#include <glm/vec3.hpp>

namespace hr {

class Node;
class Spline;

/// Where a thing lies against a path: how far along it, how far to its right, and how wide it is across it.
struct PathPlace {
    float distance = 0.0f;
    float lateral = 0.0f;
    float halfWidth = 0.0f;
};

/// The place of `thing` (at world `position`) against `path`, found by stepping along the tangent from the
/// distance `from` until the steps settle: cheap when `from` is near, as it is for what lies ahead.
PathPlace placeOnPath(const Spline& path, float from, const glm::vec3& position, const Node& thing);

} // namespace hr
