#pragma once

#include <cstdint>
#include <random>

namespace hr {

/// Seedable random numbers (sim --seed makes runs repeatable).
class Random {
public:
    explicit Random(std::uint64_t seed = 0x5eed) : engine(seed) {}
    void seed(std::uint64_t value) { engine.seed(value); }
    /// Uniform real number in the closed range [low, high].
    float range(float low, float high);
    /// Uniform whole number in the half-open range [low, high); returns low when high <= low.
    int range(int low, int high);

private:
    std::mt19937_64 engine;
};

} // namespace hr
