#include "platform/physics/OverlapVolume.hpp"

#include <glm/geometric.hpp>
#include <glm/mat3x3.hpp>

#include <algorithm>
#include <array>
#include <cmath>
#include <utility>

namespace hr {
namespace {

struct Segment {
    glm::vec3 start;
    glm::vec3 end;
};

// A sphere's core is a segment of no length, so every pairing but box-box is a segment test.
Segment coreSegment(const OverlapVolume& v) {
    const glm::vec3 half = v.kind == ShapeKind::Capsule ? v.axes[1] * v.segmentHalf : glm::vec3(0.f);
    return {v.centre - half, v.centre + half};
}

float lengthSquared(glm::vec3 v) {
    return glm::dot(v, v);
}

// Squared distance between two segments (either may be a point).
float segmentSegment(const Segment& p, const Segment& q) {
    const glm::vec3 d1 = p.end - p.start;
    const glm::vec3 d2 = q.end - q.start;
    const glm::vec3 r = p.start - q.start;
    const float a = lengthSquared(d1);
    const float e = lengthSquared(d2);
    const float f = glm::dot(d2, r);
    constexpr float kTiny = 1e-12f;
    float s = 0.f;
    float t = 0.f;
    if (a <= kTiny && e <= kTiny) return lengthSquared(r);
    if (a <= kTiny) {
        t = std::clamp(f / e, 0.f, 1.f);
    } else {
        const float c = glm::dot(d1, r);
        if (e <= kTiny) {
            s = std::clamp(-c / a, 0.f, 1.f);
        } else {
            const float b = glm::dot(d1, d2);
            const float denominator = a * e - b * b;
            s = denominator > kTiny ? std::clamp((b * f - c * e) / denominator, 0.f, 1.f) : 0.f;
            t = (b * s + f) / e;
            if (t < 0.f) {
                t = 0.f;
                s = std::clamp(-c / a, 0.f, 1.f);
            } else if (t > 1.f) {
                t = 1.f;
                s = std::clamp((b - c) / a, 0.f, 1.f);
            }
        }
    }
    return lengthSquared(p.start + d1 * s - (q.start + d2 * t));
}

// Squared distance from a segment to a box core. Along the segment the squared distance is a sum of
// per-axis terms, each zero inside the slab and quadratic outside it, so between the points where the
// segment crosses a slab face it is one quadratic: minimise each piece exactly.
float segmentBox(const Segment& segment, const OverlapVolume& box) {
    const glm::mat3 toLocal = glm::transpose(box.axes);
    const glm::vec3 a = toLocal * (segment.start - box.centre);
    const glm::vec3 d = toLocal * (segment.end - segment.start);
    const glm::vec3 h = box.halfExtents;

    std::array<float, 8> breaks{};
    size_t count = 0;
    breaks[count++] = 0.f;
    for (int axis = 0; axis < 3; ++axis) {
        if (std::abs(d[axis]) < 1e-12f) continue;
        for (const float face : {-h[axis], h[axis]}) {
            const float t = (face - a[axis]) / d[axis];
            if (t > 0.f && t < 1.f) breaks[count++] = t;
        }
    }
    breaks[count++] = 1.f;
    // At most eight: an insertion sort (std::sort's unrolled inner loop trips GCC's bounds warning here).
    for (size_t i = 1; i < count; ++i)
        for (size_t j = i; j > 0 && breaks[j - 1] > breaks[j]; --j)
            std::swap(breaks[j - 1], breaks[j]);

    auto squaredAt = [&](float t) {
        float sum = 0.f;
        for (int axis = 0; axis < 3; ++axis) {
            const float p = a[axis] + d[axis] * t;
            const float outside = std::max(std::abs(p) - h[axis], 0.f);
            sum += outside * outside;
        }
        return sum;
    };
    float best = squaredAt(0.f);
    for (size_t i = 0; i + 1 < count; ++i) {
        const float t0 = breaks[i];
        const float t1 = breaks[i + 1];
        if (t1 <= t0) continue;
        // On this piece each axis is inside its slab, or outside on one fixed side.
        const float middle = 0.5f * (t0 + t1);
        float quadratic = 0.f;
        float linear = 0.f;
        for (int axis = 0; axis < 3; ++axis) {
            const float p = a[axis] + d[axis] * middle;
            if (std::abs(p) <= h[axis]) continue;
            const float offset = a[axis] - (p > 0.f ? h[axis] : -h[axis]);
            quadratic += d[axis] * d[axis];
            linear += offset * d[axis];
        }
        const float t = quadratic > 0.f ? std::clamp(-linear / quadratic, t0, t1) : t0;
        best = std::min({best, squaredAt(t), squaredAt(t1)});
    }
    return best;
}

// Separating axes of two sharp boxes (the 15 of the separating axis theorem): exact for boxes.
bool boxesApart(const OverlapVolume& p, const OverlapVolume& q) {
    const glm::vec3 t = q.centre - p.centre;
    const glm::vec3 ph = p.halfExtents + p.radius;
    const glm::vec3 qh = q.halfExtents + q.radius;
    auto apartAlong = [&](glm::vec3 axis) {
        const float length = glm::length(axis);
        if (length < 1e-6f) return false; // parallel edges: the face axes cover them
        axis /= length;
        float extent = 0.f;
        for (int i = 0; i < 3; ++i)
            extent +=
                ph[i] * std::abs(glm::dot(p.axes[i], axis)) + qh[i] * std::abs(glm::dot(q.axes[i], axis));
        return std::abs(glm::dot(t, axis)) > extent;
    };
    for (int i = 0; i < 3; ++i)
        if (apartAlong(p.axes[i]) || apartAlong(q.axes[i])) return true;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            if (apartAlong(glm::cross(p.axes[i], q.axes[j]))) return true;
    return false;
}

} // namespace

bool OverlapVolume::overlap(const OverlapVolume& a, const OverlapVolume& b) {
    const float reach = a.radius + b.radius;
    const bool aBox = a.kind == ShapeKind::Box;
    const bool bBox = b.kind == ShapeKind::Box;
    if (aBox && bBox) return !boxesApart(a, b);
    if (aBox) return segmentBox(coreSegment(b), a) <= reach * reach;
    if (bBox) return segmentBox(coreSegment(a), b) <= reach * reach;
    return segmentSegment(coreSegment(a), coreSegment(b)) <= reach * reach;
}

} // namespace hr
