#pragma once

#include "platform/core/Component.hpp"
#include "platform/core/NodeRef.hpp"
#include "platform/core/Ref.hpp"

#include <glm/glm.hpp>
#include <glm/gtc/quaternion.hpp>

#include <array>
#include <cstdint>
#include <vector>

namespace hr {

class Animator;
class PathFollower;

/// Procedural motion read from the Animator on the same node (its `rig` says which):
///  - "baby": crawls while the bool "Walking" is false, toddles while it is true;
///  - "teen", "adult": walk, and run when faster, by the speed of the PathFollower above;
///  - all three: "TimeFlowing" pushes with both arms forward and a slight shake until "EndTimeFlowing",
///    "Dance" dances, "GameOver" slumps, "HitWall" throws the body back for a moment (on top of any action);
///  - "chest": "Open" swings the lid open;  "figure": the integer "pose" (1..12) holds a static pose;
///  - "spin": the node turns about its local Y;  "bob": the node bobs and turns slowly (hourglasses).
/// Body rigs move the child parts named Head, Body, ArmL, ArmR, LegL, LegR (and the chest its Lid),
/// anywhere below the node but not below another Animator, as rotation and position offsets from the
/// rest pose taken at awake; spin and bob move the node itself, on top of what the game does to it.
/// Scales are never touched. Nothing moves while the Animator is switched off.
class AnimationRig : public Component {
public:
    float speed = 1.0f;  ///< scene setting: tempo multiplier of every cycle
    float amount = 1.0f; ///< scene setting: multiplier of every swing, lean and bob

    /// The parts a body rig can move.
    enum class Part : std::uint8_t { Head, Body, ArmL, ArmR, LegL, LegR, Lid };
    static constexpr int kPartCount = 7;
    /// What a body rig is doing now (tests, traces).
    enum class Action : std::uint8_t { Move, Push, Dance, Slump };
    /// The body rig's current action, as the triggers left it.
    Action action() const { return doing; }
    /// How far a wall hit throws the body back now: 0 at rest, 1 at the peak of the recoil.
    float recoil() const;
    /// Seconds a recoil lasts, from the hit until the body stands where the rig left it.
    static constexpr float kRecoilSeconds = 0.35f;
    /// Number of part nodes found at awake.
    std::size_t partCount() const { return parts.size(); }

    void awake() override;
    void update() override;

private:
    enum class Kind : std::uint8_t { None, Baby, Teen, Adult, Chest, Figure, Spin, Bob };
    struct PartNode {
        NodeRef node;
        Part part = Part::Body;
        glm::vec3 restPosition{0.0f};
        glm::quat restRotation{1.0f, 0.0f, 0.0f, 0.0f};
    };
    /// Offset of one part from its rest pose: Euler degrees (X pitch, Y yaw, Z roll) and a position offset
    /// in units of the rig's size.
    struct Offset {
        glm::vec3 euler{0.0f};
        glm::vec3 shift{0.0f};
    };
    using Pose = std::array<Offset, kPartCount>;

    Kind kindNow() const;
    void collectParts(Node& from);
    void readTriggers(const Animator& animator);
    void bodyPose(Kind kind, const Animator& animator, float dt, Pose& out);
    void chestPose(Pose& out) const;
    void figurePose(int pose, Pose& out) const;
    void applySelf(Kind kind, float dt);

    Ref<Animator> animator;
    Ref<PathFollower> follower;
    std::vector<PartNode> parts;
    Pose current{};        // smoothed offsets, what the parts show
    float unit = 0.5f;     // the rig's size: the head's rest height, in the parts' space
    float clock = 0.0f;    // seconds of motion while switched on
    double sleptAt = -1.0; // game time of the last update before its updates slept out of sight, or < 0
    float cycle = 0.0f;    // radians of the gait cycle
    std::size_t seen = 0;  // entries of the Animator's history already read
    Action doing = Action::Move;
    float openedAt = -1.0f;    // clock when the chest opened, < 0 while shut
    float hitAt = -1.0f;       // clock of the last wall hit, < 0 before the first
    glm::vec3 selfShift{0.0f}; // bob offset last applied to the node itself
};

} // namespace hr
