#include "track/RoadCurbs.hpp"

#include "platform/core/Engine.hpp"
#include "platform/core/Node.hpp"
#include "platform/core/Scene.hpp"
#include "platform/motion/PathFollower.hpp"
#include "platform/motion/Spline.hpp"
#include "platform/render/MeshRenderer.hpp"

#include <algorithm>
#include <cmath>

namespace hr {

namespace {

constexpr float kSampleStep = 0.25f;   // metres between curve samples
constexpr float kMaxPiece = 12.0f;     // a straight piece is never longer
constexpr long kMaxSamples = 1L << 20; // curve samples and pieces on even the longest road
constexpr double kMaxPieces = 4096.0;
constexpr float kMaxTurnCos = 0.99966f;    // cos 1.5 degrees: the most a piece bends away
constexpr float kRoundPostCos = 0.999999f; // straighter joints need no post
constexpr float kCurbWidth = 0.36f, kCurbLow = -0.48f, kCurbHigh = 0.02f;
constexpr float kBandWidth = 0.36f, kBandLow = -0.6f, kBandHigh = 0.01f;

// The curve's frame at a distance; past either end the road runs straight on along the end's direction.
struct Frame {
    glm::vec3 position;
    glm::vec3 right;
    glm::vec3 tangent;
};

Frame frameAt(const Spline& spline, float distance) {
    const float clamped = std::clamp(distance, 0.0f, spline.length());
    const glm::vec3 tangent = spline.tangentAt(clamped);
    glm::vec3 flat(tangent.x, 0.0f, tangent.z);
    if (glm::length(flat) < 1e-4f) flat = glm::vec3(0, 0, 1);
    flat = glm::normalize(flat);
    return {spline.positionAt(clamped) + tangent * (distance - clamped),
            glm::normalize(glm::cross(glm::vec3(0, 1, 0), flat)), flat};
}

// One strip of the curb on one side: a lateral offset, a width and a height range above the road.
struct Strip {
    float lateral, width, low, high;
    glm::vec4 color;
    const char* name;
};

void addPart(Node& parent, const char* name, const char* mesh, const glm::vec4& color,
             const glm::vec3& position, const glm::quat& rotation, const glm::vec3& scale) {
    Node& part = parent.scene().createNode(name, &parent);
    part.setWorldPosition(position);
    part.setWorldRotation(rotation);
    part.setLocalScale(scale);
    auto& renderer = part.addComponent<MeshRenderer>();
    renderer.mesh = mesh;
    renderer.color = color;
    renderer.castsShadow = false;
}

} // namespace

void RoadCurbs::start() {
    Node* pathNode = path.get();
    if (!engine().drawing() || pathNode == nullptr || !(to > from)) return;
    Spline spline;
    buildPathSpline(*pathNode, spline);
    if (spline.empty()) return;

    // Where the pieces join: never more than a small bend or kMaxPiece apart.
    // Counted in whole samples in double precision: far out a float distance stepped by a quarter stops
    // moving, and an absurdly long road is sampled (and cut) more coarsely rather than without end.
    const double span = static_cast<double>(to) - from;
    const double wanted = std::ceil(span / kSampleStep);
    const long samples = wanted > static_cast<double>(kMaxSamples) ? kMaxSamples : std::max(1L, long(wanted));
    const double step = samples == kMaxSamples ? span / samples : static_cast<double>(kSampleStep);
    const double maxPiece = std::max(static_cast<double>(kMaxPiece), span / kMaxPieces);
    std::vector<float> joints{from};
    glm::vec3 pieceTangent = frameAt(spline, from).tangent;
    for (long i = 1; i <= samples; ++i) {
        const float d = i == samples ? to : static_cast<float>(from + step * static_cast<double>(i));
        const glm::vec3 tangent = frameAt(spline, d).tangent;
        if (i == samples || static_cast<double>(d) - joints.back() >= maxPiece ||
            glm::dot(tangent, pieceTangent) < kMaxTurnCos) {
            joints.push_back(d);
            pieceTangent = tangent;
        }
    }

    const Strip strips[] = {{halfWidth - 0.15f, kCurbWidth, kCurbLow, kCurbHigh, color, "Curb"},
                            {halfWidth + 0.04f, kBandWidth, kBandLow, kBandHigh, edgeColor, "CurbBand"}};
    for (const Strip& strip : strips) {
        const float height = strip.high - strip.low;
        const glm::vec3 lift(0.0f, top + (strip.low + strip.high) * 0.5f, 0.0f);
        for (const float side : {-1.0f, 1.0f}) {
            const float lateral = side * strip.lateral;
            glm::vec3 previousDirection(0.0f);
            for (std::size_t i = 0; i + 1 < joints.size(); ++i) {
                const Frame a = frameAt(spline, joints[i]);
                const Frame b = frameAt(spline, joints[i + 1]);
                const glm::vec3 start = a.position + a.right * lateral + lift;
                const glm::vec3 end = b.position + b.right * lateral + lift;
                const glm::vec3 along = end - start;
                const float length = glm::length(along);
                if (length < 1e-3f) continue;
                const glm::vec3 direction = along / length;
                addPart(node(), strip.name, "Box", strip.color, (start + end) * 0.5f, facing(direction),
                        {strip.width, height, length});
                // A round post fills the wedge between two pieces meeting at an angle, like a round line
                // join.
                if (i > 0 && glm::dot(direction, previousDirection) < kRoundPostCos)
                    addPart(node(), strip.name, "Cylinder", strip.color, start, glm::quat(1, 0, 0, 0),
                            {strip.width, height, strip.width});
                previousDirection = direction;
            }
        }
    }
}

} // namespace hr
