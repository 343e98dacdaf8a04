#include "platform/render/AnimationRig.hpp"

#include "platform/core/Engine.hpp"
#include "platform/core/Node.hpp"
#include "platform/motion/Animator.hpp"
#include "platform/motion/PathFollower.hpp"
#include "platform/render/ViewRange.hpp"

#include <algorithm>
#include <cmath>
#include <string_view>

namespace hr {

namespace {

constexpr float kTau = 6.28318531f;

constexpr std::string_view kPartNames[AnimationRig::kPartCount] = {"Head", "Body", "ArmL", "ArmR",
                                                                   "LegL", "LegR", "Lid"};

constexpr int idx(AnimationRig::Part part) {
    return static_cast<int>(part);
}

float smoothstep(float edge0, float edge1, float x) {
    const float t = std::clamp((x - edge0) / (edge1 - edge0), 0.0f, 1.0f);
    return t * t * (3.0f - 2.0f * t);
}

// Overshoots a little before settling: a lid that flies open and bounces back.
float easeOutBack(float t) {
    t = std::clamp(t, 0.0f, 1.0f);
    constexpr float c1 = 1.7f;
    const float u = t - 1.0f;
    return 1.0f + (c1 + 1.0f) * u * u * u + c1 * u * u;
}

// Static poses of the figure rig, Euler degrees per part: Head, Body, ArmL, ArmR, LegL, LegR.
// Limbs hang down: a negative X swings them forward, a negative Z lifts the left arm out to the side and a
// positive Z the right one.
struct FigurePose {
    glm::vec3 head, body, armL, armR, legL, legR;
};
constexpr FigurePose kFigurePoses[12] = {
    {{0, 0, -10}, {0, 0, 0}, {0, 0, -8}, {0, 0, 150}, {0, 0, 0}, {0, 0, 0}},      // 1 waving
    {{-15, 0, 0}, {-4, 0, 0}, {0, 0, -160}, {0, 0, 160}, {0, 0, -6}, {0, 0, 6}},  // 2 cheering
    {{0, 0, 0}, {0, 0, 0}, {-10, 0, -35}, {-10, 0, 35}, {0, 0, -8}, {0, 0, 8}},   // 3 hands on hips
    {{0, 12, 0}, {0, 8, 0}, {0, 0, -5}, {-90, 0, 0}, {0, 0, 0}, {0, 0, 0}},       // 4 pointing ahead
    {{15, 0, 10}, {4, 0, 0}, {-30, 0, 10}, {-125, 0, 20}, {0, 0, 0}, {0, 0, 0}},  // 5 thinking
    {{0, 0, 0}, {3, 0, 0}, {25, 0, -5}, {-30, 0, 5}, {-30, 0, 0}, {22, 0, 0}},    // 6 mid-stride
    {{0, 0, 8}, {0, 0, -12}, {0, 0, -45}, {0, 0, 10}, {0, 0, -10}, {0, 0, 0}},    // 7 leaning left
    {{0, 0, -8}, {0, 0, 12}, {0, 0, -10}, {0, 0, 45}, {0, 0, 0}, {0, 0, 10}},     // 8 leaning right
    {{20, 0, 0}, {35, 0, 0}, {-15, 0, 0}, {-15, 0, 0}, {-10, 0, 0}, {-10, 0, 0}}, // 9 bowing
    {{-30, 0, 0}, {-6, 0, 0}, {0, 0, -20}, {0, 0, 20}, {0, 0, 0}, {0, 0, 0}},     // 10 looking up
    {{0, 0, 0}, {0, 0, 0}, {0, 0, -90}, {0, 0, 90}, {0, 0, -5}, {0, 0, 5}},       // 11 arms wide
    {{5, 0, 0}, {-8, 0, 0}, {0, 0, -50}, {0, 0, 50}, {0, 0, 0}, {-60, 0, 0}},     // 12 kicking
};

} // namespace

AnimationRig::Kind AnimationRig::kindNow() const {
    const Animator* a = animator.get();
    if (!a) return Kind::None;
    const std::string& r = a->rig;
    if (r == "baby") return Kind::Baby;
    if (r == "teen") return Kind::Teen;
    if (r == "adult") return Kind::Adult;
    if (r == "chest") return Kind::Chest;
    if (r == "figure") return Kind::Figure;
    if (r == "spin") return Kind::Spin;
    if (r == "bob") return Kind::Bob;
    return Kind::None;
}

void AnimationRig::collectParts(Node& from) {
    for (Node* child : from.children()) {
        // A node with its own Animator is another rig's business (a held prop, a pet).
        if (child->getComponent<Animator>()) continue;
        for (int i = 0; i < kPartCount; ++i) {
            if (child->name() != kPartNames[i]) continue;
            parts.push_back(
                {child->ref(), static_cast<Part>(i), child->localPosition(), child->localRotation()});
            break;
        }
        collectParts(*child);
    }
}

void AnimationRig::awake() {
    Node& self = node();
    animator = self.getComponent<Animator>();
    // The follower usually sits on the parent (the runner node carries the bodies); look further up too.
    PathFollower* found = nullptr;
    for (Node* n = self.parent(); n && !found; n = n->parent())
        found = n->getComponent<PathFollower>();
    if (!found) found = self.getComponent<PathFollower>();
    follower = found;
    parts.clear();
    collectParts(self);
    for (const PartNode& p : parts)
        if (p.part == Part::Head && glm::length(p.restPosition) > 1e-3f) {
            unit = glm::length(p.restPosition);
            break;
        }
    // Neighbouring hourglasses should not bob in step: the phase follows where the node stands.
    const glm::vec3 at = self.worldPosition();
    cycle = std::fmod(std::abs(at.x * 0.37f + at.z * 0.21f), kTau);
}

void AnimationRig::readTriggers(const Animator& a) {
    const auto& history = a.history();
    // The Animator drops its oldest half when the history fills; keep pointing at the same entries.
    if (seen > history.size()) seen = seen > Animator::kHistory / 2 ? seen - Animator::kHistory / 2 : 0;
    seen = std::min(seen, history.size());
    for (; seen < history.size(); ++seen) {
        const Animator::Change& change = history[seen];
        if (change.kind != Animator::Kind::Trigger) continue;
        const std::string& name = a.nameOf(change);
        if (name == "TimeFlowing")
            doing = Action::Push;
        else if (name == "EndTimeFlowing" || name == "Walking")
            doing = Action::Move;
        else if (name == "Dance")
            doing = Action::Dance;
        else if (name == "GameOver")
            doing = Action::Slump;
        else if (name == "Open" && openedAt < 0.0f)
            openedAt = clock;
        else if (name == "HitWall")
            hitAt = clock;
    }
}

void AnimationRig::bodyPose(Kind kind, const Animator& a, float dt, Pose& out) {
    Offset& head = out[idx(Part::Head)];
    Offset& body = out[idx(Part::Body)];
    Offset& armL = out[idx(Part::ArmL)];
    Offset& armR = out[idx(Part::ArmR)];
    Offset& legL = out[idx(Part::LegL)];
    Offset& legR = out[idx(Part::LegR)];
    const bool crawling = kind == Kind::Baby && !a.getBool("Walking");
    const float tempo = std::max(speed, 0.0f);
    // Breathing under everything, so a standing body is never frozen stiff.
    body.shift.y = 0.008f * std::sin(clock * kTau * 0.4f);

    switch (doing) {
    case Action::Move: {
        const PathFollower* f = follower.get();
        const float v = f ? std::abs(f->followSpeed()) : 0.0f;
        const float moving = std::clamp(v / 6.0f, 0.0f, 1.0f); // a body stopped at a wall stands still
        float perSecond = 0.0f;
        if (crawling)
            perSecond = std::clamp(0.1f * v, 0.6f, 2.0f);
        else if (kind == Kind::Baby)
            perSecond = std::clamp(0.14f * v, 1.2f, 3.0f);
        else
            perSecond = 1.5f + 0.9f * smoothstep(15.0f, 22.0f, v);
        if (v > 0.01f) cycle = std::fmod(cycle + kTau * perSecond * tempo * dt, kTau);
        const float s = std::sin(cycle) * moving;
        const float step = std::abs(std::sin(cycle)) * moving; // two footfalls a cycle
        if (crawling) {
            // Diagonal pairs move together: left hand with right knee.
            armL.euler.x = 25.0f * s;
            armR.euler.x = -25.0f * s;
            legL.euler.x = 20.0f * s;
            legR.euler.x = -20.0f * s;
            body.euler.z = 4.0f * s;
            body.shift.y += 0.03f * step;
            head.euler.z = -3.0f * s;
            head.euler.x = 3.0f * std::cos(cycle) * moving;
        } else if (kind == Kind::Baby) {
            // A toddler waddles: arms out for balance, a roll from foot to foot.
            legL.euler.x = -28.0f * s;
            legR.euler.x = 28.0f * s;
            armL.euler = {12.0f * s, 0.0f, -30.0f};
            armR.euler = {-12.0f * s, 0.0f, 30.0f};
            body.euler.z = 7.0f * s;
            body.shift.y += 0.04f * step;
            head.euler.z = -4.0f * s;
        } else {
            const float run = smoothstep(15.0f, 22.0f, v);
            const float legs = 28.0f + 20.0f * run;
            const float arms = 24.0f + 31.0f * run;
            legL.euler.x = -legs * s;
            legR.euler.x = legs * s;
            armL.euler = {arms * s, 0.0f, -6.0f};
            armR.euler = {-arms * s, 0.0f, 6.0f};
            body.euler.x = (3.0f + 9.0f * run) * moving; // runners lean into it
            body.euler.y = 5.0f * s;
            body.shift.y += (0.02f + 0.04f * run) * step;
            head.euler.y = -3.0f * s;
        }
        break;
    }
    case Action::Push: {
        const float shake = std::sin(clock * kTau * 9.0f * tempo);
        armL.euler = {-85.0f + 3.0f * shake, 0.0f, 8.0f};
        armR.euler = {-85.0f - 3.0f * shake, 0.0f, -8.0f};
        head.euler.x = -8.0f; // eyes on the obstacle
        body.shift.x = 0.01f * std::sin(clock * kTau * 13.0f * tempo);
        if (!crawling) {
            body.euler.x = 12.0f;
            legL.euler.x = -18.0f;
            legR.euler.x = 22.0f;
        }
        break;
    }
    case Action::Dance: {
        const float beat = clock * kTau * 2.0f * tempo;
        const float d = std::sin(beat);
        armL.euler.z = -140.0f + 20.0f * d;
        armR.euler.z = 140.0f + 20.0f * d;
        body.euler.z = 10.0f * d;
        body.shift.y += 0.06f * std::abs(d);
        head.euler.z = -8.0f * d;
        legL.euler.x = -15.0f * d;
        legR.euler.x = 15.0f * d;
        break;
    }
    case Action::Slump:
        body.euler.x = 25.0f;
        body.shift.y -= 0.08f;
        head.euler.x = 35.0f;
        armL.euler = {-12.0f, 0.0f, 8.0f};
        armR.euler = {-12.0f, 0.0f, -8.0f};
        legL.euler.x = -20.0f;
        legR.euler.x = -20.0f;
        break;
    }
}

float AnimationRig::recoil() const {
    if (hitAt < 0.0f) return 0.0f;
    const float t = clock - hitAt;
    constexpr float kPeak = 0.06f; // the knock itself is quick, the recovery eases back
    if (t < 0.0f || t >= kRecoilSeconds) return 0.0f;
    if (t < kPeak) return t / kPeak;
    return 1.0f - smoothstep(kPeak, kRecoilSeconds, t);
}

void AnimationRig::chestPose(Pose& out) const {
    if (openedAt < 0.0f) return;
    const float t = clock - openedAt;
    out[idx(Part::Lid)].euler.x = -110.0f * easeOutBack(t / 0.6f);
    // The box hops as it opens; the lid is hinged to it, so it hops along.
    const float hop = 0.15f * std::sin(3.14159265f * std::clamp(t / 0.3f, 0.0f, 1.0f));
    out[idx(Part::Body)].shift.y = hop;
    out[idx(Part::Lid)].shift.y = hop;
}

void AnimationRig::figurePose(int pose, Pose& out) const {
    if (pose < 1 || pose > 12) return;
    const FigurePose& f = kFigurePoses[pose - 1];
    out[idx(Part::Head)].euler = f.head;
    out[idx(Part::Body)].euler = f.body;
    out[idx(Part::ArmL)].euler = f.armL;
    out[idx(Part::ArmR)].euler = f.armR;
    out[idx(Part::LegL)].euler = f.legL;
    out[idx(Part::LegR)].euler = f.legR;
}

void AnimationRig::applySelf(Kind kind, float dt) {
    Node& self = node();
    const float tempo = std::max(speed, 0.0f);
    if (kind == Kind::Spin) {
        self.rotateLocal(glm::vec3(0, 1, 0), 120.0f * tempo * dt);
        return;
    }
    // Bob: up and down around where the game puts it, turning slowly.
    const float phase = cycle + clock * kTau * 0.7f * tempo;
    const glm::vec3 shift{0.0f, 0.25f * amount * std::sin(phase), 0.0f};
    self.setLocalPosition(self.localPosition() - selfShift + shift);
    selfShift = shift;
    self.rotateLocal(glm::vec3(0, 1, 0), 50.0f * tempo * dt);
}

void AnimationRig::update() {
    const Animator* a = animator.get();
    // Nothing is ever drawn in a headless run (the flag is set before a scene loads): no pose to move.
    if (stopUpdatesUnlessDrawn()) return;
    if (!a || !a->isEnabled()) return;
    const float dt = time().deltaTime();
    // Out of sight the rig sleeps; waking, it catches its clock up and reads the triggers it missed, so it
    // is where it should be when it comes back.
    if (sleptAt >= 0.0) clock += static_cast<float>(time().gameTime() - sleptAt) - dt;
    sleptAt = -1.0;
    clock += dt;
    readTriggers(*a);
    if (!ViewRange::near(*this)) {
        sleptAt = time().gameTime();
        return;
    }
    const Kind kind = kindNow();
    if (kind == Kind::None || dt <= 0.0f) return; // a frozen game holds every pose
    if (kind == Kind::Spin || kind == Kind::Bob) {
        applySelf(kind, dt);
        return;
    }

    Pose target{};
    float rate = 12.0f; // 1/s: how fast the parts follow a change of motion
    switch (kind) {
    case Kind::Baby:
    case Kind::Teen:
    case Kind::Adult:
        bodyPose(kind, *a, dt, target);
        if (doing == Action::Slump) rate = 5.0f;
        break;
    case Kind::Chest:
        chestPose(target);
        rate = 60.0f; // the lid's curve is already shaped
        break;
    case Kind::Figure:
        figurePose(a->getInteger("pose"), target);
        rate = 8.0f;
        break;
    default:
        break;
    }
    const float blend = 1.0f - std::exp(-rate * dt);
    for (int i = 0; i < kPartCount; ++i) {
        current[i].euler = glm::mix(current[i].euler, target[i].euler, blend);
        current[i].shift = glm::mix(current[i].shift, target[i].shift, blend);
    }
    // The recoil goes on top of the smoothed pose, or the smoothing would blunt the knock.
    Pose shown = current;
    if (const float r = recoil(); r > 0.0f) {
        shown[idx(Part::Body)].shift.z -= 0.3f * r;
        shown[idx(Part::Body)].euler.x -= 14.0f * r;
        shown[idx(Part::Head)].euler.x -= 12.0f * r;
        shown[idx(Part::ArmL)].euler.x -= 35.0f * r;
        shown[idx(Part::ArmR)].euler.x -= 35.0f * r;
    }
    const float gain = amount;
    for (const PartNode& p : parts) {
        Node* n = p.node.get();
        if (!n) continue;
        const Offset& o = shown[idx(p.part)];
        n->setLocalRotation(p.restRotation * glm::quat(glm::radians(o.euler * gain)));
        n->setLocalPosition(p.restPosition + o.shift * (unit * gain));
    }
}

} // namespace hr
