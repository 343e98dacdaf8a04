#include "platform/core/Random.hpp"

#include <cmath>
#include <limits>

namespace hr {

float Random::range(float low, float high) {
    if (!(high > low)) return low;
    // nextafter makes the upper end reachable: the range is closed.
    std::uniform_real_distribution<float> dist(low, std::nextafter(high, std::numeric_limits<float>::max()));
    const float value = dist(engine);
    return value > high ? high : value;
}

int Random::range(int low, int high) {
    if (high <= low) return low;
    std::uniform_int_distribution<int> dist(low, high - 1);
    return dist(engine);
}

} // namespace hr
