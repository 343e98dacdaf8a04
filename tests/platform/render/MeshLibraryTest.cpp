/*
 * Builds meshes with MeshLibrary::build and checks their geometry on the CPU, with no GL context.
 * The kMeshes table gives the expected bounds of each kind and drives the first two tests, which
 * cover size, normals, winding and how the triangle count falls with detail. The last test pins
 * the direction the two flat meshes face.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include <glm/glm.hpp>

#include "platform/render/MeshLibrary.hpp"

namespace hr {
namespace {

struct MeshCase {
    MeshKind kind;
    const char* name;
    glm::vec3 low;
    glm::vec3 high;
    // A closed mesh has an inside, so its triangles can be tested for facing away from it. Open
    // ones are tested only against their own normals.
    bool closed;
};

const MeshCase kMeshes[] = {
    {MeshKind::Box, "box", {-0.5f, -0.5f, -0.5f}, {0.5f, 0.5f, 0.5f}, true},
    {MeshKind::Sphere, "sphere", {-0.5f, -0.5f, -0.5f}, {0.5f, 0.5f, 0.5f}, true},
    {MeshKind::Cylinder, "cylinder", {-0.5f, -0.5f, -0.5f}, {0.5f, 0.5f, 0.5f}, true},
    {MeshKind::Capsule, "capsule", {-0.5f, -1.0f, -0.5f}, {0.5f, 1.0f, 0.5f}, true},
    {MeshKind::Cone, "cone", {-0.5f, -0.5f, -0.5f}, {0.5f, 0.5f, 0.5f}, true},
    {MeshKind::Torus, "torus", {-0.5f, -0.1f, -0.5f}, {0.5f, 0.1f, 0.5f}, true},
    {MeshKind::Plane, "plane", {-0.5f, 0.0f, -0.5f}, {0.5f, 0.0f, 0.5f}, false},
    {MeshKind::Quad, "quad", {-0.5f, -0.5f, 0.0f}, {0.5f, 0.5f, 0.0f}, false},
};

// A point on the surface "under" p: the axis for round things, the ring for the torus.
glm::vec3 innerPoint(MeshKind kind, glm::vec3 p) {
    if (kind == MeshKind::Torus) {
        const glm::vec2 flat{p.x, p.z};
        const float length = glm::length(flat);
        // The ring radius is 0.4 because the torus reaches 0.5 outwards with a tube 0.1 thick
        // either side. A point at (0.45, 0.05, 0) maps to (0.4, 0, 0). The length check avoids
        // dividing by zero on the axis.
        return length > 0 ? glm::vec3(flat.x / length * 0.4f, 0, flat.y / length * 0.4f) : glm::vec3(0);
    }
    // The straight part runs from -0.5 to 0.5 and the caps add 0.5 at each end, so a point at
    // height 0.9 is measured from (0, 0.5, 0), the centre of its cap.
    if (kind == MeshKind::Capsule) return {0, glm::clamp(p.y, -0.5f, 0.5f), 0};
    // The remaining closed kinds are convex around the origin, so one inner point serves all their
    // faces.
    return {0, 0, 0};
}

TEST(MeshLibraryTest, UnitSizesAndOutwardWinding) {
    for (int detail = 0; detail < MeshLibrary::kDetailLevels; ++detail)
        for (const MeshCase& c : kMeshes) {
            SCOPED_TRACE(std::string(c.name) + " at detail " + std::to_string(detail));
            const MeshLibrary::MeshData mesh = MeshLibrary::build(c.kind, detail);
            // With no indices the triangle loop below would check nothing.
            ASSERT_FALSE(mesh.indices.empty());
            ASSERT_EQ(mesh.indices.size() % 3, 0u);
            // The bounds start inside out, so the first vertex replaces both.
            glm::vec3 low{1e9f}, high{-1e9f};
            for (const MeshLibrary::Vertex& v : mesh.vertices) {
                low = glm::min(low, v.position);
                high = glm::max(high, v.position);
                EXPECT_NEAR(glm::length(v.normal), 1.0f, 1e-4f);
            }
            for (int axis = 0; axis < 3; ++axis) {
                EXPECT_NEAR(low[axis], c.low[axis], 1e-4f) << "axis " << axis;
                EXPECT_NEAR(high[axis], c.high[axis], 1e-4f) << "axis " << axis;
            }
            for (std::size_t i = 0; i < mesh.indices.size(); i += 3) {
                ASSERT_LT(mesh.indices[i + 2], mesh.vertices.size());
                const MeshLibrary::Vertex& a = mesh.vertices[mesh.indices[i]];
                const MeshLibrary::Vertex& b = mesh.vertices[mesh.indices[i + 1]];
                const MeshLibrary::Vertex& d = mesh.vertices[mesh.indices[i + 2]];
                // The cross product's direction follows the order of the three corners, and its
                // length is twice the triangle's area. Near zero length it has no usable
                // direction, hence the check that follows.
                const glm::vec3 face = glm::cross(b.position - a.position, d.position - a.position);
                ASSERT_GT(glm::length(face), 1e-7f) << "degenerate triangle " << i / 3;
                // Only the sign of the dot product matters, so the sum is not divided by three.
                const glm::vec3 averageNormal = a.normal + b.normal + d.normal;
                EXPECT_GT(glm::dot(face, averageNormal), 0.0f)
                    << "triangle " << i / 3 << " winds against its normals";
                if (c.closed) {
                    const glm::vec3 centre = (a.position + b.position + d.position) / 3.0f;
                    EXPECT_GT(glm::dot(face, centre - innerPoint(c.kind, centre)), 0.0f)
                        << "triangle " << i / 3 << " faces inwards";
                }
            }
        }
}

TEST(MeshLibraryTest, RoundMeshesGetCoarserFlatOnesStayTheSame) {
    for (const MeshCase& c : kMeshes) {
        SCOPED_TRACE(c.name);
        const bool round = c.kind != MeshKind::Box && c.kind != MeshKind::Plane && c.kind != MeshKind::Quad;
        std::size_t previous = MeshLibrary::build(c.kind, 0).indices.size();
        for (int detail = 1; detail < MeshLibrary::kDetailLevels; ++detail) {
            // Three indices make a triangle, so comparing index counts compares triangle counts.
            // Each level is held against the one before, not just against level 0.
            const std::size_t indices = MeshLibrary::build(c.kind, detail).indices.size();
            if (round)
                EXPECT_LT(indices, previous) << "detail " << detail;
            else
                EXPECT_EQ(indices, previous) << "detail " << detail;
            previous = indices;
        }
        // Out-of-range levels are clamped, not undefined.
        EXPECT_EQ(MeshLibrary::build(c.kind, -3).indices.size(),
                  MeshLibrary::build(c.kind, 0).indices.size());
        EXPECT_EQ(MeshLibrary::build(c.kind, 99).indices.size(),
                  MeshLibrary::build(c.kind, MeshLibrary::kDetailLevels - 1).indices.size());
    }
}

TEST(MeshLibraryTest, FlatMeshesFaceTheirDocumentedWay) {
    for (const auto& [kind, normal] :
         {std::pair{MeshKind::Plane, glm::vec3(0, 1, 0)}, std::pair{MeshKind::Quad, glm::vec3(0, 0, -1)}}) {
        const MeshLibrary::MeshData mesh = MeshLibrary::build(kind);
        for (const MeshLibrary::Vertex& v : mesh.vertices)
            EXPECT_EQ(v.normal, normal);
    }
}

} // namespace
} // namespace hr
