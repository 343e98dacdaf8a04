/*
 * Fills a ComponentRegistry with the names that scene and template files use for component types
 * and their fields. Each add call names a type, and the calls chained to it tie a JSON key to a
 * member of that type. SceneLoader later looks these names up to create components and write their
 * fields, so a name changed here changes what the files must say.
 */
#include "platform/scene/PlatformComponents.hpp"

#include "platform/core/ComponentRegistry.hpp"
#include "platform/motion/Animator.hpp"
#include "platform/motion/CameraFollow.hpp"
#include "platform/motion/PathFollower.hpp"
#include "platform/motion/ScaleTween.hpp"
#include "platform/physics/Blast.hpp"
#include "platform/physics/Collider.hpp"
#include "platform/physics/Fracture.hpp"
#include "platform/physics/RigidBody.hpp"
#include "platform/render/Camera.hpp"
#include "platform/render/Environment.hpp"
#include "platform/render/MeshRenderer.hpp"
#include "platform/render/RenderComponents.hpp"
#include "platform/render/SkinnedMeshRenderer.hpp"
#include "platform/render/TextLabel.hpp"
#include "platform/ui/UiComponents.hpp"

namespace hr {

void registerPlatformComponents(ComponentRegistry& r) {
    r.add<PathFollower>("PathFollower")
        .field("path", &PathFollower::path)
        .field("speed", &PathFollower::speed)
        .field("distance", &PathFollower::distance);
    // Registered without fields, so a file may name the type, but SceneLoader reports keys other
    // than "type" and "comment" as unknown.
    r.add<ScaleTween>("ScaleTween");
    // The key "material" writes the member sharedMaterial, so the file's name and the member's
    // name differ here. The mesh names are matched exactly: "box" is refused where "Box" is
    // accepted.
    r.add<MeshRenderer>("MeshRenderer")
        .choice("mesh", &MeshRenderer::mesh,
                {"Box", "Sphere", "Cylinder", "Capsule", "Cone", "Torus", "Plane", "Quad"})
        .field("material", &MeshRenderer::sharedMaterial)
        .color("color", &MeshRenderer::color)
        .field("emissive", &MeshRenderer::emissive)
        .field("castsShadow", &MeshRenderer::castsShadow);
    // The mesh names are a second copy of MeshRenderer's list; a new mesh must be added to both
    // for both types to accept it.
    r.add<SkinnedMeshRenderer>("SkinnedMeshRenderer")
        .choice("mesh", &SkinnedMeshRenderer::mesh,
                {"Box", "Sphere", "Cylinder", "Capsule", "Cone", "Torus", "Plane", "Quad"})
        .color("color", &SkinnedMeshRenderer::color);
    // The loader sets whichever of these fields are given without relating them to "shape", so a
    // Box with a "radius" loads without a problem.
    r.add<Collider>("Collider")
        .choice("shape", &Collider::shape, {"Box", "Sphere", "Capsule"})
        .field("center", &Collider::center)
        .field("size", &Collider::size)
        .field("radius", &Collider::radius)
        .field("height", &Collider::height)
        .field("isTrigger", &Collider::isTrigger);
    r.add<RigidBody>("RigidBody").field("size", &RigidBody::size).field("mass", &RigidBody::mass);
    r.add<Fracture>("Fracture")
        .field("pieces", &Fracture::pieces)
        .field("piecesLifetime", &Fracture::piecesLifetime);
    r.add<Blast>("Blast").field("radius", &Blast::radius).field("strength", &Blast::strength);
    r.add<Camera>("Camera")
        .field("fieldOfView", &Camera::fieldOfView)
        .field("nearPlane", &Camera::nearPlane)
        .field("farPlane", &Camera::farPlane)
        .field("minHorizontalFieldOfView", &Camera::minHorizontalFieldOfView);
    r.add<CameraFollow>("CameraFollow")
        .field("target", &CameraFollow::target)
        .field("offset", &CameraFollow::offset)
        .field("lookAt", &CameraFollow::lookAt)
        .field("smoothing", &CameraFollow::smoothing)
        .field("followActiveChild", &CameraFollow::followActiveChild)
        .field("sideFollow", &CameraFollow::sideFollow)
        .field("sideLook", &CameraFollow::sideLook)
        .field("sideSmoothTime", &CameraFollow::sideSmoothTime)
        .field("sideMaxLag", &CameraFollow::sideMaxLag);
    r.add<TextLabel>("TextLabel")
        .field("text", &TextLabel::text)
        .field("size", &TextLabel::size)
        .color("color", &TextLabel::color);
    // The rig names are lower case, unlike the mesh and shape names above, and "none" is an
    // ordinary choice that a file can state.
    r.add<Animator>("Animator")
        .choice("rig", &Animator::rig, {"none", "baby", "teen", "adult", "chest", "figure", "spin", "bob"});
    r.add<Environment>("Environment")
        .color("skyTop", &Environment::skyTop)
        .color("skyHorizon", &Environment::skyHorizon)
        .color("fogColor", &Environment::fogColor)
        .field("fogStart", &Environment::fogStart)
        .field("fogEnd", &Environment::fogEnd)
        .field("lightDirection", &Environment::lightDirection)
        .color("lightColor", &Environment::lightColor)
        .color("ambient", &Environment::ambient);
    // The remaining types go into the same registry, so a caller needs just this one function.
    registerUiComponents(r);
    registerRenderComponents(r);
}

} // namespace hr
