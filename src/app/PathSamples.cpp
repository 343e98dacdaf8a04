/*
 * Samples a spline at even distances into flat points and their distances.
 */
#include "app/PathSamples.hpp"

#include "platform/motion/Spline.hpp"

#include <algorithm>
#include <cmath>

namespace hr {

PathSamples PathSamples::of(const Spline& spline, long maxSteps) {
    PathSamples samples;
    const double length = spline.length();
    // Rounding up keeps samples at most a unit apart until the cap applies: length 10.4 gives 11
    // steps and 12 points. The minimum of one avoids dividing by zero for an empty path.
    const long steps = std::clamp(static_cast<long>(std::ceil(length)), 1L, maxSteps);
    samples.points.reserve(static_cast<std::size_t>(steps) + 1);
    samples.at.reserve(static_cast<std::size_t>(steps) + 1);
    for (long i = 0; i <= steps; ++i) {
        const double d = length * static_cast<double>(i) / static_cast<double>(steps);
        const glm::vec3 p = spline.positionAt(static_cast<float>(d));
        samples.points.push_back({p.x, p.z});
        samples.at.push_back(d);
    }
    samples.step = length / static_cast<double>(steps);
    return samples;
}

} // namespace hr
