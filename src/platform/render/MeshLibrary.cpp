/*
 * Generates the unit meshes on the CPU and uploads them as vertex array objects, one per kind and
 * detail level. build picks the step counts for the level and assembles each shape from flat
 * faces, discs and profiles swept around Y; the helpers append to one MeshData, offsetting their
 * indices by the vertices already there. The constructor runs build for every slot of meshes, in
 * the order mesh() uses to find them. unitHalfExtent states the sizes separately, so it has to
 * change along with build.
 */
#include "platform/render/MeshLibrary.hpp"

#include <algorithm>
#include <cmath>

#include <GLES3/gl3.h>
#include <glm/gtc/constants.hpp>

namespace hr {
namespace {

// Steps around the Y axis per detail level: 24 is smooth on a phone filling the screen; the coarser ones
// keep the outline within a pixel of the round shape at the sizes the renderer picks them for.
constexpr int kSegments[MeshLibrary::kDetailLevels] = {24, 12, 8};
// Steps of a half circle in the profile (sphere; a capsule's caps take half each).
constexpr int kArcSteps[MeshLibrary::kDetailLevels] = {12, 6, 4};
// Steps round the torus's tube: multiples of four, so its top and bottom keep their height.
constexpr int kTubeSteps[MeshLibrary::kDetailLevels] = {12, 8, 4};

// A point of a profile swept around Y: radius, height and the outward normal in the (r, y) plane.
struct ProfilePoint {
    float radius;
    float y;
    glm::vec2 normal;
};

// u and v are half edges, and their order decides which way the face looks: the normal is u x v
// and the triangles wind to match. For the box's +X face, (0, 0.5, 0) x (0, 0, 0.5) = (0.25, 0,
// 0), which normalises to +X; swapping u and v would turn the face inward.
void addFace(MeshLibrary::MeshData& mesh, glm::vec3 centre, glm::vec3 u, glm::vec3 v) {
    const glm::vec3 normal = glm::normalize(glm::cross(u, v));
    const auto base = static_cast<std::uint16_t>(mesh.vertices.size());
    mesh.vertices.push_back({centre - u - v, normal});
    mesh.vertices.push_back({centre + u - v, normal});
    mesh.vertices.push_back({centre + u + v, normal});
    mesh.vertices.push_back({centre - u + v, normal});
    for (int i : {0, 1, 2, 0, 2, 3})
        mesh.indices.push_back(static_cast<std::uint16_t>(base + i));
}

// Profile points go so that the outward normal is the travel direction turned clockwise; then the
// triangles below wind outward.
void addRevolution(MeshLibrary::MeshData& mesh, const std::vector<ProfilePoint>& profile, int segments) {
    const auto base = static_cast<std::uint16_t>(mesh.vertices.size());
    const int columns = segments + 1;
    for (const ProfilePoint& point : profile) {
        for (int j = 0; j < columns; ++j) {
            // The extra column repeats the first one; j % segments gives it angle 0 exactly, so
            // rounding cannot open a gap at the seam.
            const float angle = glm::two_pi<float>() * static_cast<float>(j % segments) / segments;
            const float c = std::cos(angle);
            const float s = std::sin(angle);
            const glm::vec3 normal =
                glm::normalize(glm::vec3(point.normal.x * c, point.normal.y, point.normal.x * s));
            mesh.vertices.push_back({{point.radius * c, point.y, point.radius * s}, normal});
        }
    }
    for (std::size_t i = 0; i + 1 < profile.size(); ++i) {
        // A ring of radius 0 is one point repeated, so the triangle of each quad with an edge on
        // that ring has no area and is left out. A full-detail sphere thus has 12 * 24 * 2 - 2 *
        // 24 = 528 triangles.
        const bool lowerIsPoint = profile[i].radius <= 0.0f;
        const bool upperIsPoint = profile[i + 1].radius <= 0.0f;
        for (int j = 0; j < segments; ++j) {
            // a and b are neighbours on ring i, d and c the matching pair on ring i + 1. 16-bit
            // indices suffice: the largest mesh, the full-detail capsule, has 14 rings of 25 = 350
            // vertices.
            const auto a = static_cast<std::uint16_t>(base + i * columns + j);
            const auto b = static_cast<std::uint16_t>(a + 1);
            const auto d = static_cast<std::uint16_t>(a + columns);
            const auto c = static_cast<std::uint16_t>(d + 1);
            if (!lowerIsPoint) mesh.indices.insert(mesh.indices.end(), {a, c, b});
            if (!upperIsPoint) mesh.indices.insert(mesh.indices.end(), {a, d, c});
        }
    }
}

// The rim gets its own vertices instead of sharing the wall's, because their normals differ and
// the edge must stay hard. Swapping p and q with facingUp keeps the winding outward on both sides;
// the modulo joins the last triangle to the first rim vertex.
void addDisc(MeshLibrary::MeshData& mesh, float y, float radius, bool facingUp, int segments) {
    const auto centre = static_cast<std::uint16_t>(mesh.vertices.size());
    const glm::vec3 normal{0.0f, facingUp ? 1.0f : -1.0f, 0.0f};
    mesh.vertices.push_back({{0.0f, y, 0.0f}, normal});
    for (int j = 0; j < segments; ++j) {
        const float angle = glm::two_pi<float>() * static_cast<float>(j) / segments;
        mesh.vertices.push_back({{radius * std::cos(angle), y, radius * std::sin(angle)}, normal});
    }
    for (int j = 0; j < segments; ++j) {
        const auto p = static_cast<std::uint16_t>(centre + 1 + j);
        const auto q = static_cast<std::uint16_t>(centre + 1 + (j + 1) % segments);
        if (facingUp)
            mesh.indices.insert(mesh.indices.end(), {centre, q, p});
        else
            mesh.indices.insert(mesh.indices.end(), {centre, p, q});
    }
}

// Arc of a circle of the given radius centred at (centreR, centreY) in the profile plane.
void appendArc(std::vector<ProfilePoint>& profile, float centreR, float centreY, float radius,
               float fromAngle, float toAngle, int steps, bool skipFirst) {
    for (int i = skipFirst ? 1 : 0; i <= steps; ++i) {
        const float angle =
            fromAngle + (toAngle - fromAngle) * static_cast<float>(i) / static_cast<float>(steps);
        const glm::vec2 normal{std::cos(angle), std::sin(angle)};
        // At a pole, rounding can leave the cosine slightly below zero; the clamp makes the radius
        // exactly 0, which addRevolution needs to recognise a point.
        profile.push_back({std::max(0.0f, centreR + radius * normal.x), centreY + radius * normal.y, normal});
    }
}

} // namespace

glm::vec3 MeshLibrary::unitHalfExtent(MeshKind kind) {
    switch (kind) {
    case MeshKind::Capsule:
        return {0.5f, 1.0f, 0.5f};
    case MeshKind::Torus:
        return {0.5f, 0.1f, 0.5f};
    case MeshKind::Plane:
        return {0.5f, 0.0f, 0.5f};
    case MeshKind::Quad:
        return {0.5f, 0.5f, 0.0f};
    default:
        return glm::vec3(0.5f);
    }
}

MeshLibrary::MeshData MeshLibrary::build(MeshKind kind, int detail) {
    MeshData mesh;
    const float halfPi = glm::half_pi<float>();
    const int level = std::clamp(detail, 0, kDetailLevels - 1);
    const int segments = kSegments[level];
    const int arc = kArcSteps[level];
    std::vector<ProfilePoint> profile;
    switch (kind) {
    case MeshKind::Box:
        addFace(mesh, {0.5f, 0, 0}, {0, 0.5f, 0}, {0, 0, 0.5f});
        addFace(mesh, {-0.5f, 0, 0}, {0, 0, 0.5f}, {0, 0.5f, 0});
        addFace(mesh, {0, 0.5f, 0}, {0, 0, 0.5f}, {0.5f, 0, 0});
        addFace(mesh, {0, -0.5f, 0}, {0.5f, 0, 0}, {0, 0, 0.5f});
        addFace(mesh, {0, 0, 0.5f}, {0.5f, 0, 0}, {0, 0.5f, 0});
        addFace(mesh, {0, 0, -0.5f}, {0, 0.5f, 0}, {0.5f, 0, 0});
        break;
    case MeshKind::Sphere:
        appendArc(profile, 0.0f, 0.0f, 0.5f, -halfPi, halfPi, arc, false);
        addRevolution(mesh, profile, segments);
        break;
    case MeshKind::Cylinder:
        profile = {{0.5f, -0.5f, {1, 0}}, {0.5f, 0.5f, {1, 0}}};
        addRevolution(mesh, profile, segments);
        addDisc(mesh, 0.5f, 0.5f, true, segments);
        addDisc(mesh, -0.5f, 0.5f, false, segments);
        break;
    case MeshKind::Capsule:
        // The lower cap ends at radius 0.5, y = -0.5 and the upper one starts at radius 0.5, y =
        // 0.5, so the sweep joins these two rings into the straight wall.
        appendArc(profile, 0.0f, -0.5f, 0.5f, -halfPi, 0.0f, arc / 2, false);
        appendArc(profile, 0.0f, 0.5f, 0.5f, 0.0f, halfPi, arc / 2, false);
        addRevolution(mesh, profile, segments);
        break;
    case MeshKind::Cone: {
        // The side runs from (0.5, -0.5) to (0, 0.5), direction (-0.5, 1); turned clockwise that
        // is (1, 0.5), the outward normal.
        const glm::vec2 slope = glm::normalize(glm::vec2(1.0f, 0.5f));
        profile = {{0.5f, -0.5f, slope}, {0.0f, 0.5f, slope}};
        addRevolution(mesh, profile, segments);
        addDisc(mesh, -0.5f, 0.5f, false, segments);
        break;
    }
    case MeshKind::Torus:
        // The full turn starts and ends on the inside at radius 0.3, so the last ring meets the
        // first and closes the tube.
        appendArc(profile, 0.4f, 0.0f, 0.1f, -glm::pi<float>(), glm::pi<float>(), kTubeSteps[level], false);
        addRevolution(mesh, profile, segments);
        break;
    case MeshKind::Plane:
        addFace(mesh, {0, 0, 0}, {0, 0, 0.5f}, {0.5f, 0, 0});
        break;
    case MeshKind::Quad:
        addFace(mesh, {0, 0, 0}, {0, 0.5f, 0}, {0.5f, 0, 0});
        break;
    }
    return mesh;
}

MeshLibrary::MeshLibrary() {
    for (std::size_t i = 0; i < meshes.size(); ++i) {
        // Slot 7, for example, is kind 7 / 3 = 2 at level 7 % 3 = 1.
        const MeshData data =
            build(static_cast<MeshKind>(i / kDetailLevels), static_cast<int>(i % kDetailLevels));
        GpuMesh& gpu = meshes[i];
        glGenVertexArrays(1, &gpu.vertexArray);
        glGenBuffers(1, &gpu.vertexBuffer);
        glGenBuffers(1, &gpu.indexBuffer);
        glBindVertexArray(gpu.vertexArray);
        glBindBuffer(GL_ARRAY_BUFFER, gpu.vertexBuffer);
        glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(data.vertices.size() * sizeof(Vertex)),
                     data.vertices.data(), GL_STATIC_DRAW);
        glEnableVertexAttribArray(0);
        glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, sizeof(Vertex),
                              reinterpret_cast<const void*>(offsetof(Vertex, position)));
        glEnableVertexAttribArray(1);
        glVertexAttribPointer(1, 3, GL_FLOAT, GL_FALSE, sizeof(Vertex),
                              reinterpret_cast<const void*>(offsetof(Vertex, normal)));
        // The vertex array records this binding, so it must be bound at this point.
        glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, gpu.indexBuffer);
        glBufferData(GL_ELEMENT_ARRAY_BUFFER,
                     static_cast<GLsizeiptr>(data.indices.size() * sizeof(std::uint16_t)),
                     data.indices.data(), GL_STATIC_DRAW);
        gpu.indexCount = static_cast<int>(data.indices.size());
    }
    // Keeps a later index buffer binding from replacing the one recorded in the last mesh.
    glBindVertexArray(0);
}

MeshLibrary::~MeshLibrary() {
    for (GpuMesh& gpu : meshes) {
        if (gpu.vertexArray != 0) glDeleteVertexArrays(1, &gpu.vertexArray);
        if (gpu.vertexBuffer != 0) glDeleteBuffers(1, &gpu.vertexBuffer);
        if (gpu.indexBuffer != 0) glDeleteBuffers(1, &gpu.indexBuffer);
    }
}

} // namespace hr
