#include "platform/audio/SoundBank.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace hr {
namespace {

constexpr double kTwoPi = 2.0 * std::numbers::pi;
constexpr std::size_t kMaxPartials = 8;

/// One overtone of a tone: frequency ratio to the fundamental and relative amplitude.
struct Partial {
    double ratio = 1.0;
    double amplitude = 1.0;
};

/// A single pitched note. Times in seconds, frequencies in Hz.
struct Tone {
    double start = 0.0;
    double duration = 0.1;
    double frequency = 440.0;
    double endFrequency = 0.0; // 0: no glide; otherwise slides exponentially to this by the end
    double attack = 0.003;
    double decay = 0.0;    // time constant of the exponential decay; 0: held at full level
    double release = 0.01; // cosine fade over the last part of the duration, so notes never end in a step
    double gain = 1.0;
    // Extra decay rate per unit of (ratio - 1): upper partials die first, like a struck bell.
    double brightDecay = 0.0;
    double vibratoRate = 0.0;
    double vibratoDepth = 0.0; // fraction of the frequency
};

/// One partial of a tone. A steady pitch turns a unit phasor by a fixed angle (no sin per sample);
/// a gliding or wobbling one tracks its phase instead.
struct Oscillator {
    double amplitude = 0.0;
    double fade = 1.0;
    double turnCos = 1.0;
    double turnSin = 0.0;
    double re = 1.0;
    double im = 0.0; // the output: sin of the phase
    double phase = 0.0;

    void advance() {
        const double nextRe = re * turnCos - im * turnSin;
        im = re * turnSin + im * turnCos;
        re = nextRe;
    }
};

/// Small deterministic noise source, so every build of the bank sounds (and tests) the same.
class Noise {
public:
    /// Next value, uniform in [-1, 1).
    double next() {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        return static_cast<double>(state) / 2147483648.0 - 1.0;
    }

private:
    std::uint32_t state = 0x9e3779b9u;
};

/// Zero-delay-feedback state-variable filter: stays stable while its cutoff sweeps every sample.
class Filter {
public:
    struct Outputs {
        double low;
        double band;
        double high;
    };

    Outputs process(double input, double cutoff, double resonance, double sampleRate) {
        const double fc = std::clamp(cutoff, 10.0, 0.45 * sampleRate);
        const double g = std::tan(std::numbers::pi * fc / sampleRate);
        const double k = 1.0 / resonance;
        const double a1 = 1.0 / (1.0 + g * (g + k));
        const double a2 = g * a1;
        const double a3 = g * a2;
        const double v3 = input - ic2;
        const double v1 = a1 * ic1 + a2 * v3;
        const double v2 = ic2 + a2 * ic1 + a3 * v3;
        ic1 = 2.0 * v1 - ic1;
        ic2 = 2.0 * v2 - ic2;
        return {v2, v1, input - k * v1 - v2};
    }

private:
    double ic1 = 0.0;
    double ic2 = 0.0;
};

/// A sound under construction: double precision, finished into floats at the end.
class Draft {
public:
    Draft(double seconds, double sampleRate)
        : buffer(static_cast<std::size_t>(std::ceil(seconds * sampleRate)), 0.0), rate(sampleRate) {}

    std::size_t size() const { return buffer.size(); }
    double& at(std::size_t i) { return buffer[i]; }
    double time(std::size_t i) const { return static_cast<double>(i) / rate; }

    void addTone(const Tone& tone, std::span<const Partial> partials) {
        const auto first = static_cast<std::size_t>(std::max(0.0, tone.start * rate));
        const auto count = static_cast<std::size_t>(tone.duration * rate);
        const std::size_t last = std::min(buffer.size(), first + count);
        if (count == 0 || partials.size() > kMaxPartials) return;
        // Per-sample multipliers instead of pow/exp/sin per sample: the bank is built while the game starts.
        const double glide = tone.endFrequency > 0.0 ? std::pow(tone.endFrequency / tone.frequency,
                                                                1.0 / static_cast<double>(count))
                                                     : 1.0;
        const bool steady = glide == 1.0 && tone.vibratoDepth <= 0.0;
        const double fade = tone.decay > 0.0 ? std::exp(-1.0 / (tone.decay * rate)) : 1.0;
        std::array<Oscillator, kMaxPartials> oscillators{};
        for (std::size_t p = 0; p < partials.size(); ++p) {
            Oscillator& o = oscillators[p];
            o.amplitude = partials[p].amplitude;
            o.fade = std::exp(-tone.brightDecay * (partials[p].ratio - 1.0) / rate);
            const double step = kTwoPi * tone.frequency * partials[p].ratio / rate;
            o.turnCos = std::cos(step);
            o.turnSin = std::sin(step);
        }
        double frequency = tone.frequency;
        double decayed = tone.gain;
        for (std::size_t i = first; i < last; ++i) {
            const double t = static_cast<double>(i - first) / rate;
            double f = frequency;
            if (tone.vibratoDepth > 0.0)
                f *= 1.0 + tone.vibratoDepth * std::sin(kTwoPi * tone.vibratoRate * t);
            const double step = kTwoPi * f / rate;
            frequency *= glide;

            double level = decayed * (tone.attack > 0.0 ? std::min(1.0, t / tone.attack) : 1.0);
            decayed *= fade;
            const double untilEnd = tone.duration - t;
            if (untilEnd < tone.release)
                level *= 0.5 - 0.5 * std::cos(std::numbers::pi * untilEnd / tone.release);

            double sample = 0.0;
            for (std::size_t p = 0; p < partials.size(); ++p) {
                Oscillator& o = oscillators[p];
                if (steady) {
                    o.advance();
                } else {
                    o.phase = std::fmod(o.phase + step * partials[p].ratio, kTwoPi);
                    o.im = std::sin(o.phase);
                }
                sample += o.amplitude * o.im;
                o.amplitude *= o.fade;
            }
            buffer[i] += level * sample;
        }
    }

    /// Scales to peak, gently fades the first and last few ms (no clicks) and converts to floats.
    std::vector<float> finish(double peak) {
        double loudest = 0.0;
        for (double s : buffer)
            loudest = std::max(loudest, std::abs(s));
        const double scale = loudest > 0.0 ? peak / loudest : 0.0;
        const std::size_t fadeIn = std::min(buffer.size() / 4, static_cast<std::size_t>(0.0005 * rate));
        const std::size_t fadeOut = std::min(buffer.size() / 4, static_cast<std::size_t>(0.004 * rate));
        std::vector<float> out(buffer.size());
        for (std::size_t i = 0; i < buffer.size(); ++i) {
            double s = buffer[i] * scale;
            if (i < fadeIn) s *= static_cast<double>(i) / static_cast<double>(fadeIn);
            const std::size_t fromEnd = buffer.size() - 1 - i;
            if (fromEnd < fadeOut)
                s *= 0.5 - 0.5 * std::cos(std::numbers::pi * static_cast<double>(fromEnd) /
                                          static_cast<double>(fadeOut));
            out[i] = static_cast<float>(std::clamp(s, -1.0, 1.0));
        }
        return out;
    }

private:
    std::vector<double> buffer;
    double rate;
};

double envelope(double t, double attack, double decay) {
    return std::min(1.0, t / attack) * std::exp(-t / decay);
}

constexpr Partial kBright[] = {{1.0, 1.0}, {2.0, 0.25}, {3.0, 0.08}};
constexpr Partial kBell[] = {{1.0, 1.0}, {2.0, 0.35}, {2.76, 0.25}, {5.4, 0.08}};
constexpr Partial kSine[] = {{1.0, 1.0}};
constexpr Partial kBrass[] = {{1.0, 1.0}, {2.0, 0.5}, {3.0, 0.33}, {4.0, 0.2}, {5.0, 0.12}, {6.0, 0.06}};
constexpr Partial kMellow[] = {{1.0, 1.0}, {2.0, 0.12}, {3.0, 0.11}, {5.0, 0.04}};

// Two rising notes, the second ringing out: the classic pickup.
std::vector<float> coin(double rate) {
    Draft v(0.34, rate);
    v.addTone({.start = 0.0, .duration = 0.08, .frequency = 987.77, .decay = 0.08, .release = 0.006},
              kBright);
    v.addTone({.start = 0.07, .duration = 0.27, .frequency = 1318.51, .decay = 0.07, .release = 0.03},
              kBright);
    return v.finish(0.55);
}

// A quick upward run of bell tones with a few glints on top: time was gained.
std::vector<float> hourglass(double rate) {
    Draft v(0.9, rate);
    constexpr double kNotes[] = {783.99, 1046.50, 1318.51, 1567.98, 2093.00};
    double start = 0.0;
    for (double f : kNotes) {
        v.addTone({.start = start,
                   .duration = 0.9 - start,
                   .frequency = f,
                   .attack = 0.002,
                   .decay = 0.18,
                   .release = 0.05,
                   .gain = 0.8,
                   .brightDecay = 4.0},
                  kBell);
        start += 0.055;
    }
    Noise noise;
    for (int i = 0; i < 7; ++i) {
        const double at = 0.12 + 0.07 * i + 0.02 * noise.next();
        const double f = 3500.0 + 1500.0 * noise.next();
        v.addTone(
            {.start = at, .duration = 0.09, .frequency = f, .attack = 0.001, .decay = 0.025, .gain = 0.18},
            kSine);
    }
    return v.finish(0.5);
}

// Repeats every 0.05 s while draining, so it is tiny, low and soft.
std::vector<float> obstacleTick(double rate) {
    Draft v(0.026, rate);
    v.addTone({.start = 0.0,
               .duration = 0.026,
               .frequency = 1000.0,
               .endFrequency = 700.0,
               .attack = 0.0008,
               .decay = 0.005,
               .release = 0.006},
              kMellow);
    return v.finish(0.22);
}

// Filtered noise burst with crackles over a falling low thump, lightly saturated for crunch.
std::vector<float> breakSound(double rate) {
    Draft v(0.45, rate);
    Noise noise;
    Filter body;
    Filter crackle;
    double thumpPhase = 0.0;
    double grain = 0.0;
    for (std::size_t i = 0; i < v.size(); ++i) {
        const double t = v.time(i);
        const double cutoff = 600.0 + 3400.0 * std::exp(-t / 0.06);
        const double burst = body.process(noise.next(), cutoff, 0.8, rate).low * envelope(t, 0.001, 0.07);
        // Sparse bright grains in the first fifth of a second read as splinters.
        if (t < 0.2 && noise.next() > 0.9985) grain = 1.0;
        grain *= std::exp(-1.0 / (0.003 * rate));
        const double splinter =
            crackle.process(noise.next(), 3000.0, 0.7, rate).high * grain * (1.0 - t / 0.2);
        const double thumpFrequency = 40.0 + 70.0 * std::exp(-t / 0.05);
        thumpPhase += kTwoPi * thumpFrequency / rate;
        const double thump = std::sin(thumpPhase) * envelope(t, 0.002, 0.09);
        const double mixed = 0.9 * burst + 0.5 * std::max(0.0, splinter) + 0.9 * thump;
        v.at(i) = std::tanh(1.8 * mixed);
    }
    return v.finish(0.7);
}

// Rising band-passed whoosh plus a sweeping tone, capped by a small pop.
std::vector<float> formChange(double rate) {
    Draft v(0.38, rate);
    Noise noise;
    Filter whoosh;
    double phase = 0.0;
    constexpr double kSweep = 0.3;
    for (std::size_t i = 0; i < v.size(); ++i) {
        const double t = v.time(i);
        if (t >= kSweep) break;
        const double progress = t / kSweep;
        const double level = std::sin(std::numbers::pi * progress);
        const double center = 400.0 * std::pow(3000.0 / 400.0, progress);
        const double air = whoosh.process(noise.next(), center, 2.5, rate).band;
        phase += kTwoPi * 300.0 * std::pow(1100.0 / 300.0, progress) / rate;
        v.at(i) = level * (0.8 * air + 0.35 * std::sin(phase));
    }
    v.addTone({.start = 0.27,
               .duration = 0.11,
               .frequency = 1200.0,
               .endFrequency = 1800.0,
               .attack = 0.002,
               .decay = 0.02,
               .release = 0.02,
               .gain = 0.6},
              kBright);
    return v.finish(0.6);
}

// Brassy four-note arpeggio; the top note holds with a little vibrato and a bell on top.
std::vector<float> chest(double rate) {
    Draft v(1.0, rate);
    constexpr double kNotes[] = {523.25, 659.25, 783.99};
    for (int i = 0; i < 3; ++i)
        v.addTone({.start = 0.09 * i,
                   .duration = 0.16,
                   .frequency = kNotes[i],
                   .attack = 0.012,
                   .decay = 0.2,
                   .release = 0.04,
                   .gain = 0.8,
                   .brightDecay = 2.0},
                  kBrass);
    v.addTone({.start = 0.27,
               .duration = 0.73,
               .frequency = 1046.50,
               .attack = 0.015,
               .decay = 0.3,
               .release = 0.12,
               .brightDecay = 2.0,
               .vibratoRate = 5.5,
               .vibratoDepth = 0.004},
              kBrass);
    v.addTone(
        {.start = 0.27, .duration = 0.73, .frequency = 2093.0, .decay = 0.2, .release = 0.1, .gain = 0.25},
        kBell);
    return v.finish(0.65);
}

// Three falling steps and a long drooping last note: a gentle "aww", not a punishment.
std::vector<float> gameOver(double rate) {
    Draft v(1.5, rate);
    constexpr double kNotes[] = {392.00, 369.99, 349.23};
    for (int i = 0; i < 3; ++i)
        v.addTone({.start = 0.3 * i,
                   .duration = 0.26,
                   .frequency = kNotes[i],
                   .attack = 0.02,
                   .decay = 0.6,
                   .release = 0.06,
                   .brightDecay = 1.0},
                  kMellow);
    v.addTone({.start = 0.9,
               .duration = 0.6,
               .frequency = 329.63,
               .endFrequency = 305.0,
               .attack = 0.02,
               .decay = 0.35,
               .release = 0.2,
               .brightDecay = 1.0,
               .vibratoRate = 5.0,
               .vibratoDepth = 0.012},
              kMellow);
    return v.finish(0.55);
}

// Short soft tick with a breath of noise for the tactile edge.
std::vector<float> button(double rate) {
    Draft v(0.02, rate);
    v.addTone({.start = 0.0,
               .duration = 0.02,
               .frequency = 1500.0,
               .endFrequency = 900.0,
               .attack = 0.0003,
               .decay = 0.003,
               .release = 0.005},
              kSine);
    Noise noise;
    Filter edge;
    for (std::size_t i = 0; i < v.size(); ++i)
        v.at(i) +=
            0.3 * edge.process(noise.next(), 4000.0, 0.7, rate).high * envelope(v.time(i), 0.0001, 0.0006);
    return v.finish(0.3);
}

} // namespace

// A body bumping into a wall: a short low knock that drops in pitch, with a muffled slap of noise on top.
std::vector<float> thud(double rate) {
    Draft v(0.22, rate);
    Noise noise;
    Filter slap;
    double phase = 0.0;
    for (std::size_t i = 0; i < v.size(); ++i) {
        const double t = v.time(i);
        phase += kTwoPi * (55.0 + 95.0 * std::exp(-t / 0.025)) / rate;
        const double knock = std::sin(phase) * envelope(t, 0.002, 0.06);
        const double dust = slap.process(noise.next(), 900.0, 0.7, rate).low * envelope(t, 0.001, 0.02);
        v.at(i) = std::tanh(1.5 * (knock + 0.6 * dust));
    }
    return v.finish(0.6);
}

SoundBank::SoundBank(int sampleRate) : rate(std::clamp(sampleRate, kMinSampleRate, kMaxSampleRate)) {
    const auto r = static_cast<double>(rate);
    sounds[static_cast<std::size_t>(Sound::Coin)] = coin(r);
    sounds[static_cast<std::size_t>(Sound::Hourglass)] = hourglass(r);
    sounds[static_cast<std::size_t>(Sound::ObstacleTick)] = obstacleTick(r);
    sounds[static_cast<std::size_t>(Sound::Break)] = breakSound(r);
    sounds[static_cast<std::size_t>(Sound::FormChange)] = formChange(r);
    sounds[static_cast<std::size_t>(Sound::Chest)] = chest(r);
    sounds[static_cast<std::size_t>(Sound::GameOver)] = gameOver(r);
    sounds[static_cast<std::size_t>(Sound::Button)] = button(r);
    sounds[static_cast<std::size_t>(Sound::Thud)] = thud(r);
}

std::span<const float> SoundBank::samples(Sound s) const {
    const auto index = static_cast<std::size_t>(s);
    if (index >= kSoundCount) return {};
    return sounds[index];
}

std::string_view SoundBank::name(Sound s) {
    switch (s) {
    case Sound::Coin:
        return "coin";
    case Sound::Hourglass:
        return "hourglass";
    case Sound::ObstacleTick:
        return "obstacle-tick";
    case Sound::Break:
        return "break";
    case Sound::FormChange:
        return "form-change";
    case Sound::Chest:
        return "chest";
    case Sound::GameOver:
        return "game-over";
    case Sound::Button:
        return "button";
    case Sound::Thud:
        return "thud";
    case Sound::Count:
        break;
    }
    return "unknown";
}

} // namespace hr
