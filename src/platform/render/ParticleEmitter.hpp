#pragma once

#include "platform/core/Component.hpp"
#include "platform/core/NodeRef.hpp"
#include "platform/core/Random.hpp"
#include "platform/render/RenderTypes.hpp"

#include <glm/glm.hpp>

#include <cstdint>
#include <string>
#include <vector>

namespace hr {

/// Soft round particles for effects, simulated in world space with scaled game time from a fixed pool:
///  - "burst": `count` particles fly out once each time the node becomes active, then fall and fade
///    (collect, break, chest confetti); each particle takes a random mix of color and color2;
///  - "sparkle": `rate` twinkles a second appear within `radius` and drift up (coins, sparkly props);
///  - "stream": `rate` particles a second fly from the node to `target` at `speed` and vanish on arrival
///    (years flowing out of the body into an obstacle); along the node's forward without a target;
///  - "glow": `count` additive particles pulse around the node (hourglasses); stream and glow go from
///    color to color2 over each particle's life.
/// Sizes, speeds and the radius are multiplied by the node's world scale, so a scaled effect stays in
/// proportion. Random numbers come from a generator seeded once from the engine's Random at awake, so
/// runs repeat exactly.
class ParticleEmitter : public Component {
public:
    /// The four behaviours `mode` names.
    enum class Mode : std::uint8_t { Burst, Sparkle, Stream, Glow };

    std::string mode = "burst";               ///< scene setting: "burst", "sparkle", "stream" or "glow"
    glm::vec4 color{1.0f, 0.95f, 0.6f, 1.0f}; ///< scene setting
    glm::vec4 color2{1.0f, 0.6f, 0.2f, 1.0f}; ///< scene setting: second colour (see the modes)
    glm::vec4 outline{0.0f}; ///< scene setting: a ring of this colour round each particle; alpha 0 = none
    int count = 24;          ///< scene setting: particles of a burst or a glow (<= kMaxPool)
    float size = 0.3f;       ///< scene setting: diameter, metres
    float speed = 6.0f;      ///< scene setting: metres per second
    float lifetime = 0.8f;   ///< scene setting: seconds one particle lives
    float rate = 30.0f;      ///< scene setting: particles a second of sparkle and stream
    float radius = 0.5f;     ///< scene setting: metres around the node where they appear
    NodeRef target;          ///< scene setting: where a stream flows; may be set any time

    /// Largest pool an emitter keeps; rate x lifetime beyond it is capped.
    static constexpr int kMaxPool = 256;

    /// `mode` as an enum; unknown strings read as burst (the registry only lets known ones in).
    Mode modeKind() const;
    /// Fires a burst of `particles` now (any mode), as many as the pool has room for.
    void burst(int particles);
    /// Particles alive now.
    int liveCount() const { return alive; }
    /// Appends the live particles, ready to draw. Allocates only if `out` has to grow.
    void appendParticles(std::vector<Particle>& out) const;

    void awake() override;
    void onEnable() override;
    void onDisable() override;
    void update() override;

private:
    struct Live {
        glm::vec3 position{0.0f};
        glm::vec3 velocity{0.0f};
        float age = 0.0f;
        float life = 1.0f; // seconds; age >= life frees the slot
        float size = 0.1f; // metres, world scale applied
        float tint = 0.0f; // 0..1 between color and color2
        float phase = 0.0f;
        bool used = false;
    };

    int poolSize() const;
    void fitPool();
    float worldScale() const;
    glm::vec3 randomInSphere();
    void spawnOne(Mode kind, float scale);
    void clearParticles();

    std::vector<Live> pool;
    Random rng;
    float emitDebt = 0.0f; // fractional particles owed to the rate
    int alive = 0;
};

} // namespace hr
