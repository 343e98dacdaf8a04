#include "platform/motion/Spline.hpp"

#include "platform/core/Log.hpp"

#include <glm/geometric.hpp>
#include <glm/vec3.hpp>

#include <algorithm>
#include <cmath>
#include <string>

namespace hr {
namespace {

// Points closer than this (world units) count as one: a zero-length segment has no direction.
constexpr double kMinSpacing = 1e-4;

bool isFinite(const glm::vec3& p) {
    return std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z);
}

/// Speed |p'(u)| of a segment held in double precision.
struct Cubic {
    glm::dvec3 a, b, c, d;
    double speed(double u) const { return glm::length((3.0 * a * u + 2.0 * b) * u + c); }
};

/// Centripetal Catmull-Rom between p1 and p2 as a cubic in u in [0, 1]. Centripetal knots (square root of
/// the chord) keep the curve from looping or overshooting where control points bunch up.
Cubic catmullRom(const glm::dvec3& p0, const glm::dvec3& p1, const glm::dvec3& p2, const glm::dvec3& p3) {
    const double dt0 = std::sqrt(glm::length(p1 - p0));
    const double dt1 = std::sqrt(glm::length(p2 - p1));
    const double dt2 = std::sqrt(glm::length(p3 - p2));
    const glm::dvec3 m1 = ((p1 - p0) / dt0 - (p2 - p0) / (dt0 + dt1) + (p2 - p1) / dt1) * dt1;
    const glm::dvec3 m2 = ((p2 - p1) / dt1 - (p3 - p1) / (dt1 + dt2) + (p3 - p2) / dt2) * dt1;
    return {2.0 * p1 - 2.0 * p2 + m1 + m2, -3.0 * p1 + 3.0 * p2 - 2.0 * m1 - m2, m1, p1};
}

/// Arc length of the cubic over [u0, u1] by three-point Gauss-Legendre; exact enough over 1/48 of a segment.
double arcLength(const Cubic& cubic, double u0, double u1) {
    constexpr double kNode = 0.7745966692414834; // sqrt(3/5)
    const double half = 0.5 * (u1 - u0);
    const double mid = 0.5 * (u0 + u1);
    return half * (5.0 / 9.0 * cubic.speed(mid - half * kNode) + 8.0 / 9.0 * cubic.speed(mid) +
                   5.0 / 9.0 * cubic.speed(mid + half * kNode));
}

} // namespace

void Spline::build(std::span<const glm::vec3> points) {
    segments.clear();
    distances.clear();
    lonePoint = glm::vec3(0.0f);

    std::vector<glm::dvec3> kept;
    kept.reserve(points.size() + 2);
    kept.emplace_back(); // room for the leading phantom point
    std::size_t dropped = 0;
    for (const glm::vec3& p : points) {
        if (!isFinite(p)) {
            ++dropped;
            continue;
        }
        const glm::dvec3 q(p);
        if (kept.size() > 1 && glm::length(q - kept.back()) < kMinSpacing) continue;
        kept.push_back(q);
    }
    if (dropped > 0)
        logWarning("spline: ignored " + std::to_string(dropped) + " non-finite control point(s)");
    if (kept.size() == 2) lonePoint = glm::vec3(kept[1]);
    if (kept.size() < 3) return;

    // Mirrored phantom points at both ends: the curve starts and ends exactly on the first and last points,
    // heading along the first and last chords.
    kept.front() = 2.0 * kept[1] - kept[2];
    kept.push_back(2.0 * kept[kept.size() - 1] - kept[kept.size() - 2]);

    const std::size_t segmentCount = kept.size() - 3;
    segments.reserve(segmentCount);
    distances.reserve(segmentCount * kSamplesPerSegment + 1);
    distances.push_back(0.0f);
    double total = 0.0;
    for (std::size_t i = 0; i < segmentCount; ++i) {
        const Cubic cubic = catmullRom(kept[i], kept[i + 1], kept[i + 2], kept[i + 3]);
        segments.push_back({glm::vec3(cubic.a), glm::vec3(cubic.b), glm::vec3(cubic.c), glm::vec3(cubic.d)});
        for (int k = 0; k < kSamplesPerSegment; ++k) {
            total += arcLength(cubic, static_cast<double>(k) / kSamplesPerSegment,
                               static_cast<double>(k + 1) / kSamplesPerSegment);
            distances.push_back(static_cast<float>(total));
        }
    }
}

float Spline::length() const {
    return distances.empty() ? 0.0f : distances.back();
}

Spline::Location Spline::locate(float distance) const {
    const float d = distance > 0.0f ? std::min(distance, distances.back()) : 0.0f; // NaN lands on 0 too
    const auto above = std::upper_bound(distances.begin(), distances.end(), d);
    const auto k = static_cast<std::size_t>(
        std::clamp<std::ptrdiff_t>(above - distances.begin() - 1, 0, std::ssize(distances) - 2));
    const float span = distances[k + 1] - distances[k];
    const float fraction = span > 0.0f ? std::clamp((d - distances[k]) / span, 0.0f, 1.0f) : 0.0f;
    const std::size_t segment = k / kSamplesPerSegment;
    const float u = (static_cast<float>(k % kSamplesPerSegment) + fraction) / kSamplesPerSegment;
    return {&segments[segment], u};
}

glm::vec3 Spline::positionAt(float distance) const {
    if (segments.empty()) return lonePoint;
    const auto [s, u] = locate(distance);
    return ((s->a * u + s->b) * u + s->c) * u + s->d;
}

glm::vec3 Spline::tangentAt(float distance) const {
    if (segments.empty()) return {0.0f, 0.0f, 1.0f};
    const auto [s, u] = locate(distance);
    const glm::vec3 derivative = (3.0f * s->a * u + 2.0f * s->b) * u + s->c;
    const float speed = glm::length(derivative);
    if (speed > 1e-6f) return derivative / speed;
    // A stalled derivative has no direction; the segment's chord is the best stand-in.
    return glm::normalize(s->a + s->b + s->c);
}

} // namespace hr
