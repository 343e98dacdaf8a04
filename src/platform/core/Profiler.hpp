#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace hr {

class OutputFile;

/// Where the frames' time goes: named, nested slices (ProfileScope) and per-frame counters, kept for the
/// stats overlay's figures and, when given a file, written as a Trace Event JSON profile (the format
/// Perfetto and chrome://tracing open: "X" complete events in microseconds, "C" counters). The Engine owns
/// one; it is off until start() or writeTo(), and while off a marker costs one predictable branch.
///
/// While on, a frame records into a buffer reserved up front (a frame past its capacity drops the rest of
/// its slices and the file says how many), and endFrame() turns the frame into JSON text in a reserved
/// buffer written out in chunks: a steady frame allocates nothing. Names are borrowed, never copied:
/// string literals, or strings that outlive the profiler (component type names). Consecutive sibling
/// slices of one name merge into one, with their count in its "n" argument (the updates of a run of
/// components of one type, the ray casts of one update). Main thread only.
class Profiler {
public:
    using Clock = std::chrono::steady_clock;

    /// The summed time of the slices of one name in the last frame, and how many there were.
    struct Total {
        const char* name = nullptr;
        double micros = 0.0;
        std::uint32_t count = 0;
    };

    /// Slices one frame can hold by default (a frame of the busiest level uses a few hundred).
    static constexpr std::size_t kDefaultCapacity = 8192;
    /// Nesting deeper than this is not recorded (its time stays in the slice above).
    static constexpr int kMaxDepth = 32;

    Profiler();
    ~Profiler();
    Profiler(const Profiler&) = delete;
    Profiler& operator=(const Profiler&) = delete;

    /// Turns recording on, for the figures alone (no file), with room for `capacity` slices a frame (a
    /// profiler already on keeps its room). Slices nested deeper
    /// than `depthLimit` levels below the frame are not timed (a cheap readout of the main parts).
    void start(std::size_t capacity = kDefaultCapacity, int depthLimit = kMaxDepth);
    /// Turns recording off, at the end of the frame when one is open (a profile being written stays open
    /// and takes the frames recorded while on).
    void stop();
    /// Records from now on (slices per frame as for start(), when it was off) and writes the profile to
    /// `path` (whole or not at all, see OutputFile); false with `error` ("profile PATH: reason") when the
    /// file cannot be opened. Call finish() at the end.
    bool writeTo(const std::filesystem::path& path, std::string& error,
                 std::size_t capacity = kDefaultCapacity);
    /// Writes what is left and completes the file; false with `error` once a write failed. Without a file,
    /// true. Recording stays as it was.
    bool finish(std::string& error);
    /// Whether markers record.
    bool on() const { return recording; }
    /// This profiler while it is on, else nullptr: for a walk to look once (see ProfileScope).
    Profiler* ifOn() { return recording ? this : nullptr; }
    /// Whether a profile file is being written.
    bool writing() const { return out != nullptr; }

    /// Opens the frame's slice ("frame", with its number): everything up to endFrame() nests in it.
    void beginFrame() {
        if (recording) openFrame();
    }
    /// Closes the frame's slice, adds its allocations counter, keeps its totals and writes it out.
    void endFrame() {
        if (recording) closeFrame();
    }
    /// Forgets the open frame and everything in it (a loop that found it had no frame to run after all).
    void discardFrame() {
        if (inFrame) dropFrame();
    }
    /// Opens a slice named `name` (borrowed). Use ProfileScope, which closes it.
    void begin(const char* name);
    /// Closes the innermost open slice.
    void end();
    /// A counter sample at this moment ("C" event), as `name` (borrowed) = value. Kept for the frame.
    void counter(const char* name, double value) {
        if (recording) sample(name, value);
    }

    /// The last frame's whole time, microseconds (0 before the first frame ends).
    double lastFrameMicros() const { return frameMicros; }
    /// The last frame's slices named `name` (at any depth below the frame), summed; zero when none ran.
    Total lastFrameTotal(std::string_view name) const;
    /// The last frame's counter `name`, or `fallback` when it sent none.
    double lastFrameCounter(std::string_view name, double fallback = 0.0) const;
    /// Heap allocations of this thread in the last frame (see HeapCount).
    std::uint64_t lastFrameAllocations() const { return frameAllocations; }
    /// Frames ended while on.
    std::uint64_t frames() const { return frameCount; }

private:
    struct Slice {
        const char* name = nullptr;
        std::int64_t begin = 0; // nanoseconds since the profiler's epoch
        std::int64_t end = -1;  // -1 while open
        std::uint32_t count = 1;
        std::uint16_t depth = 0;
        std::uint16_t counterSlot = 0; // counters: 1 + slot in `samples`
    };
    struct Sample {
        const char* name = nullptr;
        double value = 0.0;
    };
    static constexpr std::uint32_t kDropped = ~std::uint32_t{0};
    static constexpr std::size_t kMaxTotals = 64;
    static constexpr std::size_t kMaxSamples = 16;
    static constexpr std::size_t kChunkBytes = 1 << 19;

    // The work of the calls above while recording (off, they are a branch where they are called).
    void openFrame();
    void closeFrame();
    void dropFrame();
    void sample(const char* name, double value);
    std::int64_t now() const { return (Clock::now() - epoch).count(); }
    void reserve(std::size_t capacity);
    void keepTotals();
    void writeFrame();
    void flush();
    void appendSlice(const Slice& slice);
    void appendCounter(const char* name, std::int64_t at, double value);
    void appendText(std::string_view text);
    void appendName(const char* name);
    void appendMicros(std::int64_t nanos);
    void appendNumber(double value);

    bool recording = false;
    Clock::time_point epoch;
    std::vector<Slice> slices;
    // What a profiler that was never on does without: allocated by the first start().
    struct Books {
        std::array<std::uint32_t, kMaxDepth> open{};      // slice index of each open level (or kDropped)
        std::array<std::uint32_t, kMaxDepth + 1> sibling; // the last closed slice at each depth, or kDropped
        std::array<Sample, kMaxSamples> samples{};
        std::array<Total, kMaxTotals> totals{};
        std::array<Sample, kMaxSamples> lastSamples{};
        Books() { sibling.fill(kDropped); }
    };
    std::unique_ptr<Books> books;
    int depth = 0;
    int maxDepth = kMaxDepth;
    bool inFrame = false;
    bool stopping = false;
    int tooDeep = 0; // begins past kMaxDepth still open
    std::size_t sampleCount = 0;
    std::size_t totalCount = 0;
    std::size_t lastSampleCount = 0;
    double frameMicros = 0.0;
    std::uint64_t frameCount = 0;
    std::uint64_t frameAllocations = 0;
    std::uint64_t allocationsAtBegin = 0;
    std::uint64_t dropped = 0;
    std::unique_ptr<OutputFile> out;
    std::string text; // JSON not yet written out
    bool firstEvent = true;
};

} // namespace hr
