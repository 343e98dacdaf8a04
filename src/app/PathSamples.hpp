#pragma once

#include <glm/glm.hpp>

#include <vector>

namespace hr {

class Spline;

/// A path seen from above, sampled from end to end about a unit apart, with the distance along it of each
/// sample. The count of samples is an integer and the distances are doubles: a float distance stepped by
/// one stops moving past 2^24 units. `maxSteps` caps the count so that a huge path cannot take forever;
/// the samples are then further apart (`step`).
struct PathSamples {
    std::vector<glm::dvec2> points; // (x, z)
    std::vector<double> at;         // distance along the path of each point
    double step = 0.0;              // distance between two neighbouring samples

    static PathSamples of(const Spline& spline, long maxSteps);
};

} // namespace hr
