#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include <glm/glm.hpp>

#include "platform/render/RenderTypes.hpp"

namespace hr {

/// The unit meshes, generated in code and uploaded once. Sizes: Box 1x1x1 centred; Sphere diameter 1;
/// Cylinder diameter 1, height 1 along Y, centred; Capsule diameter 1, height 2 along Y, centred; Cone base
/// diameter 1 at y = -0.5, tip at y = +0.5; Torus in XZ, major radius 0.4, minor 0.1; Plane 1x1 in XZ facing
/// +Y; Quad 1x1 in XY facing -Z. Triangles wind so that (b - a) x (c - a) points along the outward normal.
/// Round kinds come in coarser detail levels for things that cover few pixels; flat kinds are the same at
/// every level.
class MeshLibrary {
public:
    /// Detail levels of every kind: 0 is the full mesh, each next one coarser.
    static constexpr int kDetailLevels = 3;

    /// One vertex: position and unit normal in mesh space.
    struct Vertex {
        glm::vec3 position;
        glm::vec3 normal;
    };
    /// CPU copy of a mesh.
    struct MeshData {
        std::vector<Vertex> vertices;
        std::vector<std::uint16_t> indices; ///< triangle list
    };
    /// A mesh on the GPU: vertex array with attribute 0 = position, 1 = normal, and its index buffer bound.
    struct GpuMesh {
        std::uint32_t vertexArray = 0;
        std::uint32_t vertexBuffer = 0;
        std::uint32_t indexBuffer = 0;
        int indexCount = 0;
    };

    /// Builds the CPU mesh of a kind at a detail level (clamped to 0..kDetailLevels - 1); no GL needed.
    static MeshData build(MeshKind kind, int detail = 0);
    /// Half extents of a kind's unit mesh, as build() makes it: for world bounds.
    static glm::vec3 unitHalfExtent(MeshKind kind);
    /// World half extents of the box around a unit mesh of half extents `half` under `axes` (a model's
    /// linear part): each axis's reach summed over the three.
    static glm::vec3 worldHalfExtent(const glm::mat3& axes, const glm::vec3& half) {
        return glm::abs(axes[0]) * half.x + glm::abs(axes[1]) * half.y + glm::abs(axes[2]) * half.z;
    }

    /// Uploads every kind; a GL ES 3 context must be current and outlive this object.
    MeshLibrary();
    ~MeshLibrary();
    MeshLibrary(const MeshLibrary&) = delete;
    MeshLibrary& operator=(const MeshLibrary&) = delete;

    /// The uploaded mesh of a kind at a detail level (0..kDetailLevels - 1).
    const GpuMesh& mesh(MeshKind kind, int detail = 0) const {
        return meshes[static_cast<std::size_t>(kind) * kDetailLevels + static_cast<std::size_t>(detail)];
    }

private:
    std::array<GpuMesh, kMeshKindCount * kDetailLevels> meshes{};
};

} // namespace hr
