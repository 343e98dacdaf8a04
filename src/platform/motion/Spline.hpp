#pragma once

#include <glm/vec3.hpp>

#include <cstddef>
#include <span>
#include <vector>

namespace hr {

/// A smooth curve through control points (centripetal Catmull-Rom), addressed by arc length.
class Spline {
public:
    /// Arc-length table entries per segment between two control points.
    static constexpr int kSamplesPerSegment = 48;

    /// Rebuilds the curve through points in order, starting exactly at the first and ending at the last.
    /// Repeated consecutive points and non-finite points are dropped (the latter with one warning); fewer
    /// than two distinct points leave an empty spline of length 0. Allocates; call at load time.
    void build(std::span<const glm::vec3> points);
    /// Arc length in world units; 0 when empty.
    float length() const;
    /// Point at distance world units along the arc, clamped to [0, length()]; the single control point (or
    /// the origin) when empty. Allocation-free.
    glm::vec3 positionAt(float distance) const;
    /// Unit direction of travel at distance (clamped like positionAt); +Z when empty. Allocation-free.
    glm::vec3 tangentAt(float distance) const;
    /// True when there are fewer than two distinct control points.
    bool empty() const { return segments.empty(); }

private:
    /// One cubic between consecutive control points: p(u) = ((a u + b) u + c) u + d for u in [0, 1].
    struct Segment {
        glm::vec3 a;
        glm::vec3 b;
        glm::vec3 c;
        glm::vec3 d;
    };
    struct Location {
        const Segment* segment;
        float u;
    };

    Location locate(float distance) const;

    std::vector<Segment> segments;
    // Arc length from the start to u = k / kSamplesPerSegment over the whole curve; one entry per sample.
    std::vector<float> distances;
    glm::vec3 lonePoint{0.0f};
};

} // namespace hr
