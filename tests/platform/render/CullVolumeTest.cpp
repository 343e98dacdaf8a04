/*
 * Builds a culling volume from a projection matrix and checks its box test against tables of boxes
 * given as a centre and half extents. One table uses a perspective frustum and the other an
 * orthographic box. Cases sit just inside, across and just outside a boundary, so a plane that is
 * flipped or displaced changes an answer.
 */
#include <gtest/gtest.h>

#include <glm/ext/matrix_clip_space.hpp>
#include <glm/gtc/matrix_transform.hpp>

#include "platform/render/CullVolume.hpp"

namespace hr {
namespace {

struct BoxCase {
    const char* what;
    glm::vec3 centre;
    glm::vec3 half;
    bool touches;
};

// An eye at the origin looking along +Z, 90 degrees high on a square target, near 1, far 100.
CullVolume eyeVolume() {
    const glm::mat4 view = glm::lookAtLH(glm::vec3(0), glm::vec3(0, 0, 1), glm::vec3(0, 1, 0));
    // The projection multiplies the view from the left, so boxes are tested in world space. At 90
    // degrees the half width equals the depth: at z = 10 the sides lie at x = -10 and x = 10.
    return CullVolume(glm::perspectiveLH_NO(glm::radians(90.0f), 1.0f, 1.0f, 100.0f) * view);
}

TEST(CullVolumeTest, PerspectiveFrustumKeepsWhatReachesIntoIt) {
    const BoxCase cases[] = {
        {"straight ahead", {0, 0, 50}, glm::vec3(1), true},
        {"behind the eye", {0, 0, -5}, glm::vec3(1), false},
        {"beside the eye, wholly left of the 45 degree edge", {-20, 0, 10}, glm::vec3(1), false},
        {"straddling the left edge", {-10.5f, 0, 10}, glm::vec3(1), true},
        {"above the top edge", {0, 30, 10}, glm::vec3(1), false},
        {"past the far plane", {0, 0, 102}, glm::vec3(1), false},
        {"straddling the far plane", {0, 0, 100.5f}, glm::vec3(1), true},
        {"between the eye and the near plane", {0, 0, 0.5f}, glm::vec3(0.2f), false},
        {"around the eye and beyond", {0, 0, 0}, glm::vec3(500), true},
        {"long and thin, reaching in from the side", {-60, 0, 50}, {70, 0.1f, 0.1f}, true},
    };
    const CullVolume volume = eyeVolume();
    // Touching is enough, even when the centre is outside. The box at x = -10.5 with half extent 1
    // spans -11.5 to -9.5 and crosses the edge at -10.
    for (const BoxCase& c : cases)
        EXPECT_EQ(volume.touches(c.centre, c.half), c.touches) << c.what;
}

TEST(CullVolumeTest, OrthographicBoxHasSixFlatSides) {
    const CullVolume volume(glm::orthoLH_NO(-10.0f, 10.0f, -5.0f, 5.0f, 0.0f, 40.0f));
    const BoxCase cases[] = {
        {"inside", {0, 0, 20}, glm::vec3(1), true},
        {"right of it", {12, 0, 20}, glm::vec3(1), false},
        {"touching its right side", {10.5f, 0, 20}, glm::vec3(1), true},
        {"below it", {0, -7, 20}, glm::vec3(1), false},
        {"in front of its near side", {0, 0, -2}, glm::vec3(1), false},
        {"past its far side", {0, 0, 42}, glm::vec3(1), false},
    };
    for (const BoxCase& c : cases)
        EXPECT_EQ(volume.touches(c.centre, c.half), c.touches) << c.what;
}

} // namespace
} // namespace hr
