#include "platform/render/ParticleEmitter.hpp"

#include "platform/core/Engine.hpp"
#include "platform/core/Node.hpp"
#include "platform/render/ViewRange.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace hr {

namespace {

constexpr float kPi = 3.14159265f;
constexpr float kGravity = 6.0f; // m/s^2 on burst particles: confetti falls softly
constexpr float kStreamMaxLife = 5.0f;

float smooth01(float t) {
    t = std::clamp(t, 0.0f, 1.0f);
    return t * t * (3.0f - 2.0f * t);
}

} // namespace

ParticleEmitter::Mode ParticleEmitter::modeKind() const {
    if (mode == "sparkle") return Mode::Sparkle;
    if (mode == "stream") return Mode::Stream;
    if (mode == "glow") return Mode::Glow;
    return Mode::Burst;
}

int ParticleEmitter::poolSize() const {
    switch (modeKind()) {
    case Mode::Burst:
    case Mode::Glow:
        return std::clamp(count, 0, kMaxPool);
    case Mode::Sparkle:
    case Mode::Stream:
        break;
    }
    // A stream lives as long as its flight to the target takes, which may be longer than `lifetime`.
    const float life = modeKind() == Mode::Stream ? std::max(lifetime, 0.5f * kStreamMaxLife) : lifetime;
    const float wanted = std::max(rate, 0.0f) * std::max(life, 0.0f);
    if (!(wanted < static_cast<float>(kMaxPool))) return kMaxPool;
    return std::clamp(static_cast<int>(std::ceil(wanted)) + 2, 1, kMaxPool);
}

void ParticleEmitter::fitPool() {
    const auto wanted = static_cast<std::size_t>(poolSize());
    if (pool.size() == wanted) return;
    pool.resize(wanted);
    alive = static_cast<int>(std::count_if(pool.begin(), pool.end(), [](const Live& p) { return p.used; }));
}

float ParticleEmitter::worldScale() const {
    const glm::vec3 s = glm::abs(node().lossyScale());
    return (s.x + s.y + s.z) / 3.0f;
}

glm::vec3 ParticleEmitter::randomInSphere() {
    // Rejection sampling keeps the points uniform; it needs fewer than two tries on average.
    for (int tries = 0; tries < 16; ++tries) {
        const glm::vec3 p{rng.range(-1.0f, 1.0f), rng.range(-1.0f, 1.0f), rng.range(-1.0f, 1.0f)};
        if (glm::dot(p, p) <= 1.0f) return p;
    }
    return glm::vec3(0.0f);
}

void ParticleEmitter::awake() {
    rng.seed(static_cast<std::uint64_t>(engine().random().range(0, std::numeric_limits<int>::max())));
    fitPool();
}

void ParticleEmitter::onEnable() {
    // Emission waits for the first update, so that a spawner can still place and scale the effect.
    emitDebt = modeKind() == Mode::Burst ? -1.0f : 0.0f;
}

void ParticleEmitter::onDisable() {
    clearParticles();
}

void ParticleEmitter::clearParticles() {
    for (Live& p : pool)
        p.used = false;
    alive = 0;
}

void ParticleEmitter::burst(int particles) {
    const Mode kind = modeKind();
    const float scale = worldScale();
    for (int i = 0; i < particles && alive < static_cast<int>(pool.size()); ++i)
        spawnOne(kind, scale);
}

void ParticleEmitter::spawnOne(Mode kind, float scale) {
    auto slot = std::find_if(pool.begin(), pool.end(), [](const Live& p) { return !p.used; });
    if (slot == pool.end()) return;
    Live& p = *slot;
    const Node& self = node();
    const glm::vec3 origin = self.worldPosition();
    const float worldSpeed = std::max(speed, 0.0f) * scale;
    p = Live{};
    p.used = true;
    p.life = std::max(lifetime, 0.05f) * rng.range(0.75f, 1.0f);
    p.size = std::max(size, 0.0f) * scale * rng.range(0.7f, 1.0f);
    p.tint = rng.range(0.0f, 1.0f);
    p.phase = rng.range(0.0f, 2.0f * kPi);
    switch (kind) {
    case Mode::Burst: {
        glm::vec3 dir = randomInSphere();
        dir.y = std::abs(dir.y) * 0.8f + 0.3f; // mostly up and out, like a pop
        const float len = glm::length(dir);
        dir = len > 1e-4f ? dir / len : glm::vec3(0, 1, 0);
        p.position = origin + dir * (radius * scale * 0.3f);
        p.velocity = dir * worldSpeed * rng.range(0.45f, 1.0f);
        break;
    }
    case Mode::Sparkle:
        p.position = origin + randomInSphere() * (radius * scale);
        p.velocity = glm::vec3(0.0f, worldSpeed * 0.15f, 0.0f) + randomInSphere() * (worldSpeed * 0.05f);
        break;
    case Mode::Stream: {
        p.position = origin + randomInSphere() * (radius * scale * 0.3f);
        glm::vec3 aim = self.forward();
        if (const Node* t = target.get()) {
            const glm::vec3 to = t->worldPosition() - p.position;
            const float dist = glm::length(to);
            if (dist > 1e-3f) {
                aim = to / dist;
                if (worldSpeed > 0.0f)
                    p.life = std::min(std::max(p.life, 1.5f * dist / worldSpeed), kStreamMaxLife);
            }
        }
        // A sideways kick makes the particles arc in instead of queueing on one line.
        glm::vec3 dir = aim + randomInSphere() * 0.7f;
        const float len = glm::length(dir);
        dir = len > 1e-4f ? dir / len : aim;
        p.velocity = dir * worldSpeed;
        break;
    }
    case Mode::Glow:
        p.position = origin + randomInSphere() * (radius * scale * 0.6f);
        p.velocity = randomInSphere() * (worldSpeed * 0.05f);
        break;
    }
    ++alive;
}

void ParticleEmitter::update() {
    // Nothing is ever drawn in a headless run (the flag is set before a scene loads): no particles to move.
    if (stopUpdatesUnlessDrawn()) return;
    // Beyond the far plane no particle is seen: none are kept, and a burst due there is dropped.
    // It sleeps there until the camera could reach it (or it moves), and wakes as an emitter just come near.
    if (!ViewRange::near(*this, ViewRange::kMargin + std::max(radius, 0.0f))) {
        if (alive > 0) clearParticles();
        emitDebt = 0.0f;
        return;
    }
    fitPool();
    const float dt = time().deltaTime();
    const Mode kind = modeKind();
    const float scale = worldScale();

    if (dt > 0.0f) {
        const Node* streamTarget = kind == Mode::Stream ? target.get() : nullptr;
        const glm::vec3 targetPos = streamTarget ? streamTarget->worldPosition() : glm::vec3(0.0f);
        const float worldSpeed = std::max(speed, 0.0f) * scale;
        const float drag = std::exp(-1.5f * dt);
        for (Live& p : pool) {
            if (!p.used) continue;
            p.age += dt;
            if (p.age >= p.life) {
                p.used = false;
                --alive;
                continue;
            }
            switch (kind) {
            case Mode::Burst:
                p.velocity.y -= kGravity * scale * dt;
                p.velocity *= drag;
                break;
            case Mode::Stream:
                if (streamTarget) {
                    const glm::vec3 to = targetPos - p.position;
                    const float dist = glm::length(to);
                    if (dist < std::max(worldSpeed * dt, 0.15f * scale)) {
                        p.used = false; // arrived: it pours into the target
                        --alive;
                        continue;
                    }
                    // Steer harder the closer it gets, so nothing circles the target or overshoots it.
                    const float turn = 5.0f + 3.0f * worldSpeed / std::max(dist, 0.05f);
                    p.velocity = glm::mix(p.velocity, to / dist * worldSpeed, 1.0f - std::exp(-turn * dt));
                }
                break;
            case Mode::Sparkle:
            case Mode::Glow:
                break;
            }
            p.position += p.velocity * dt;
        }
    }

    // Emission. A burst fires once per activation; the others keep the pool topped up.
    if (kind == Mode::Burst) {
        if (emitDebt < 0.0f) {
            emitDebt = 0.0f;
            burst(count);
        }
        return;
    }
    if (kind == Mode::Glow && alive == 0 && !pool.empty() && dt > 0.0f) {
        // Start full: spread the ages so the halo does not pulse in step.
        for (std::size_t i = 0; i < pool.size(); ++i) {
            spawnOne(kind, scale);
            Live& p = pool[i];
            if (p.used) p.age = p.life * static_cast<float>(i) / static_cast<float>(pool.size());
        }
        return;
    }
    const float perSecond = kind == Mode::Glow ? static_cast<float>(pool.size()) / std::max(lifetime, 0.05f)
                                               : std::max(rate, 0.0f);
    emitDebt += perSecond * dt;
    while (emitDebt >= 1.0f) {
        emitDebt -= 1.0f;
        if (alive >= static_cast<int>(pool.size())) {
            emitDebt = std::min(emitDebt, 1.0f); // a full pool does not bank particles for later
            break;
        }
        spawnOne(kind, scale);
    }
}

void ParticleEmitter::appendParticles(std::vector<Particle>& out) const {
    const Mode kind = modeKind();
    for (const Live& p : pool) {
        if (!p.used) continue;
        const float t = std::clamp(p.age / p.life, 0.0f, 1.0f);
        Particle drawn;
        drawn.position = p.position;
        float fade = 1.0f - smooth01((t - 0.6f) / 0.4f); // the last 40% of a life fades out
        float grow = 1.0f;
        float mixTo2 = p.tint;
        switch (kind) {
        case Mode::Burst:
            grow = 1.0f - 0.5f * t;
            break;
        case Mode::Sparkle:
            grow = std::sin(kPi * t); // twinkle: swell and shrink
            fade = 1.0f;
            break;
        case Mode::Stream:
            fade *= smooth01(t / 0.1f);
            mixTo2 = t;
            break;
        case Mode::Glow:
            grow = 0.7f + 0.3f * std::sin(p.phase + 6.0f * t);
            fade = 0.8f * std::sin(kPi * t);
            mixTo2 = t;
            break;
        }
        drawn.size = p.size * grow;
        drawn.color = glm::mix(color, color2, mixTo2);
        drawn.color.w *= fade;
        drawn.outline = outline;
        drawn.additive = kind == Mode::Glow;
        if (drawn.size > 0.0f && drawn.color.w > 0.0f) out.push_back(drawn);
    }
}

} // namespace hr
