/*
 * Records timed slices and counter samples into one buffer, sums them at the end of each frame for
 * readouts and, while a file is open, turns them into JSON events. begin and end keep a stack of
 * open levels in books->open, and books->sibling holds the last closed slice at each depth so that
 * equal neighbours can merge. A frame ends in a fixed order: close what is open, add the
 * allocation counter, sum, then write and empty the buffer. start has to run before the first
 * begin, because it allocates books.
 */
#include "platform/core/Profiler.hpp"

#include "platform/core/HeapCount.hpp"
#include "platform/core/OutputFile.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace hr {

Profiler::Profiler() : epoch(Clock::now()) {}

// Defined here because the unique_ptr member needs the complete OutputFile type to destroy it. A
// profile still open at this point was never committed, so its temporary file is removed.
Profiler::~Profiler() = default;

// Swaps in a fresh vector because reserve on the old one could not shrink it. The capacity is also
// the recording limit: begin and sample stop at it, so slices never reallocates during a frame.
void Profiler::reserve(std::size_t capacity) {
    if (slices.capacity() != capacity) {
        std::vector<Slice> room;
        room.reserve(capacity);
        slices.swap(room);
    }
}

// The frame itself takes one level, hence the + 1: a depthLimit of 1 gives maxDepth 2, the frame
// and the slices directly under it. Calling this while recording changes only the depth and
// cancels a pending stop.
void Profiler::start(std::size_t capacity, int depthLimit) {
    if (!books) books = std::make_unique<Books>();
    stopping = false;
    // A file takes every level; the readout alone, what it asks for.
    maxDepth = out ? kMaxDepth : std::clamp(depthLimit + 1, 1, kMaxDepth);
    if (recording) return;
    reserve(std::max<std::size_t>(capacity, 16));
    recording = true;
    depth = 0;
    tooDeep = 0;
    inFrame = false;
    slices.clear();
    books->sibling[0] = kDropped;
    sampleCount = 0;
}

void Profiler::stop() {
    if (!recording) return;
    // An open frame still needs its slices, so the stop waits until closeFrame or dropFrame has
    // cleared inFrame and calls back here.
    if (inFrame) {
        stopping = true;
        return;
    }
    recording = false;
    stopping = false;
    slices.clear();
    depth = 0;
    books->sibling[0] = kDropped;
}

bool Profiler::writeTo(const std::filesystem::path& path, std::string& error, std::size_t capacity) {
    auto file = std::make_unique<OutputFile>(path);
    if (!file->ok()) {
        error = "profile " + file->error();
        return false;
    }
    // Replaced only after the new file opened, so a failed call leaves the current state alone. It
    // must be set before start, which looks at it to choose the depth.
    out = std::move(file);
    firstEvent = true;
    text.clear();
    text.reserve(kChunkBytes * 2); // a chunk and the frame that overran it
    start(capacity);
    appendText("{\"traceEvents\":[\n");
    // Names for the viewer's track list.
    appendText("{\"name\":\"process_name\",\"ph\":\"M\",\"pid\":1,\"tid\":1,\"args\":{\"name\":\"hourglass-"
               "road\"}}");
    appendText(",\n{\"name\":\"thread_name\",\"ph\":\"M\",\"pid\":1,\"tid\":1,\"args\":{\"name\":\"main\"}}");
    // The metadata events above came first, so each later event starts with a comma.
    firstEvent = false;
    return true;
}

bool Profiler::finish(std::string& error) {
    if (!out) return true;
    if (inFrame) endFrame();
    // Slices recorded outside any frame (boot, a command's last steps) are written as they are.
    writeFrame();
    appendText("\n],\"displayTimeUnit\":\"ms\",\"otherData\":{\"frames\":");
    appendNumber(static_cast<double>(frameCount));
    appendText(",\"droppedSlices\":");
    appendNumber(static_cast<double>(dropped));
    appendText("}}\n");
    flush();
    // Write errors surface here: OutputFile keeps its first failure and ignores later writes, so
    // flush need not check.
    const bool ok = out->commit();
    if (!ok) error = "profile " + out->error();
    out.reset();
    return ok;
}

void Profiler::openFrame() {
    if (inFrame) endFrame();
    // What ran between frames (a scene built at boot) is the file's, not the next frame's totals.
    if (!slices.empty()) writeFrame();
    inFrame = true;
    sampleCount = 0;
    // Read after any leftover slices were written, so that work does not count towards this frame.
    allocationsAtBegin = HeapCount::made();
    begin("frame");
}

void Profiler::closeFrame() {
    if (!inFrame) {
        slices.clear();
        depth = 0;
        return;
    }
    // Closes slices left open, the frame's own last. Begins counted in tooDeep are used up first,
    // since end handles those before it pops a level.
    while (depth > 0)
        end();
    inFrame = false;
    ++frameCount;
    // Taken before the totals and the writing below, which keeps their allocations out of the
    // figure.
    frameAllocations = HeapCount::made() - allocationsAtBegin;
    counter("allocations", static_cast<double>(frameAllocations));
    keepTotals();
    writeFrame();
    if (stopping) stop();
}

// Leaves the frame count and the last totals as they were. Scopes still open will call end later,
// which does nothing at depth 0.
void Profiler::dropFrame() {
    inFrame = false;
    slices.clear();
    depth = 0;
    tooDeep = 0;
    books->sibling[0] = kDropped;
    if (stopping) stop();
}

void Profiler::begin(const char* name) {
    if (depth >= maxDepth) {
        ++tooDeep;
        return;
    }
    const std::int64_t at = now();
    const std::uint32_t previous = books->sibling[depth];
    // The same name again right after its sibling: one slice for the run, counted. Its children go on
    // from the last member's (the ray casts of a run of updates are one run too).
    if (previous != kDropped && slices[previous].name == name) {
        // Names match by pointer here, not by text. The merged slice keeps its first begin and
        // gets the last end, gaps included: runs at 10–14 and 15–20 microseconds become one slice
        // of 10 with count 2. No new slot is needed, so this works even with a full buffer.
        ++slices[previous].count;
        slices[previous].end = -1;
        books->open[depth++] = previous;
        return;
    }
    if (slices.size() == slices.capacity()) {
        ++dropped;
        // A dropped slice still takes a level, so its end pops the right entry.
        books->open[depth++] = kDropped;
        books->sibling[depth] = kDropped;
        return;
    }
    Slice slice;
    slice.name = name;
    slice.begin = at;
    slice.depth = static_cast<std::uint16_t>(depth);
    books->open[depth++] = static_cast<std::uint32_t>(slices.size());
    books->sibling[depth] = kDropped;
    slices.push_back(slice);
}

void Profiler::end() {
    // Unrecorded begins are the innermost ones, so their ends arrive first and must not pop a
    // recorded level.
    if (tooDeep > 0) {
        --tooDeep;
        return;
    }
    if (depth == 0) return;
    const std::uint32_t index = books->open[--depth];
    books->sibling[depth] = index;
    if (index != kDropped) slices[index].end = now();
}

void Profiler::sample(const char* name, double value) {
    if (sampleCount == kMaxSamples || slices.size() == slices.capacity()) {
        ++dropped;
        return;
    }
    books->samples[sampleCount++] = {name, value};
    Slice slice;
    slice.name = name;
    slice.begin = now();
    slice.end = slice.begin;
    slice.depth = static_cast<std::uint16_t>(depth);
    // Stored after the increment, so the first sample gets 1 and 0 can mean an ordinary slice.
    slice.counterSlot = static_cast<std::uint16_t>(sampleCount);
    slices.push_back(slice);
    // A counter between two slices of one name does not split their run.
}

// Sums by name over all depths below the frame. Times include nested slices, so totals of a parent
// and its child overlap.
void Profiler::keepTotals() {
    totalCount = 0;
    frameMicros = 0.0;
    for (const Slice& s : slices) {
        if (s.counterSlot != 0 || s.end < 0) continue;
        const double micros = static_cast<double>(s.end - s.begin) / 1000.0;
        if (s.depth == 0) {
            if (std::strcmp(s.name, "frame") == 0) frameMicros = micros;
            continue;
        }
        Total* total = nullptr;
        for (std::size_t i = 0; i < totalCount && !total; ++i)
            if (books->totals[i].name == s.name || std::strcmp(books->totals[i].name, s.name) == 0)
                total = &books->totals[i];
        if (!total) {
            // With the table full, new names are left out while listed ones keep adding up.
            if (totalCount == kMaxTotals) continue;
            total = &books->totals[totalCount++];
            *total = {s.name, 0.0, 0};
        }
        total->micros += micros;
        total->count += s.count;
    }
    books->lastSamples = books->samples;
    lastSampleCount = sampleCount;
}

Profiler::Total Profiler::lastFrameTotal(std::string_view name) const {
    // Before the first start totalCount is 0, so books is not touched while it is still null.
    for (std::size_t i = 0; i < totalCount; ++i)
        if (name == books->totals[i].name) return books->totals[i];
    return {};
}

double Profiler::lastFrameCounter(std::string_view name, double fallback) const {
    // Searches backwards, so the latest sample wins: 3 then 7 under one name gives 7.
    for (std::size_t i = lastSampleCount; i > 0; --i)
        if (name == books->lastSamples[i - 1].name) return books->lastSamples[i - 1].value;
    return fallback;
}

// Without a file this only empties the buffer. Slices still open have no duration and are not
// written.
void Profiler::writeFrame() {
    if (out) {
        for (const Slice& s : slices) {
            if (s.counterSlot != 0)
                appendCounter(s.name, s.begin, books->samples[s.counterSlot - 1].value);
            else if (s.end >= 0)
                appendSlice(s);
            // Out in chunks, so the text never outgrows what was reserved for it.
            if (text.size() >= kChunkBytes) flush();
        }
    }
    slices.clear();
    depth = 0;
    books->sibling[0] = kDropped;
}

void Profiler::flush() {
    if (!out || text.empty()) return;
    out->write(text);
    // clear keeps the string's memory, so the next chunk reuses it.
    text.clear();
}

void Profiler::appendSlice(const Slice& s) {
    appendText(firstEvent ? "{\"name\":" : ",\n{\"name\":");
    firstEvent = false;
    appendName(s.name);
    appendText(",\"ph\":\"X\",\"pid\":1,\"tid\":1,\"ts\":");
    appendMicros(s.begin);
    appendText(",\"dur\":");
    appendMicros(s.end - s.begin);
    if (s.depth == 0 && std::strcmp(s.name, "frame") == 0) {
        appendText(",\"args\":{\"frame\":");
        appendNumber(static_cast<double>(frameCount));
        appendText("}");
    } else if (s.count > 1) {
        appendText(",\"args\":{\"n\":");
        appendNumber(s.count);
        appendText("}");
    }
    appendText("}");
}

void Profiler::appendCounter(const char* name, std::int64_t at, double value) {
    appendText(firstEvent ? "{\"name\":" : ",\n{\"name\":");
    firstEvent = false;
    appendName(name);
    appendText(",\"ph\":\"C\",\"pid\":1,\"tid\":1,\"ts\":");
    appendMicros(at);
    appendText(",\"args\":{\"value\":");
    appendNumber(value);
    appendText("}}");
}

void Profiler::appendText(std::string_view bytes) {
    text.append(bytes);
}

// Names are identifiers in practice; anything a JSON string cannot hold as it is gets escaped all the same.
void Profiler::appendName(const char* name) {
    if (!name || !*name) name = "(unnamed)";
    text.push_back('"');
    for (const char* c = name; *c; ++c) {
        // Unsigned, because as a negative char a UTF-8 byte of 0x80 or above would pass for a
        // control character below.
        const auto u = static_cast<unsigned char>(*c);
        if (u == '"' || u == '\\') {
            text.push_back('\\');
            text.push_back(*c);
        } else if (u < 0x20) {
            char escaped[8];
            const int n = std::snprintf(escaped, sizeof escaped, "\\u%04x", u);
            text.append(escaped, static_cast<std::size_t>(n));
        } else {
            text.push_back(*c);
        }
    }
    text.push_back('"');
}

// Microseconds with the nanoseconds kept: three decimals.
void Profiler::appendMicros(std::int64_t nanos) {
    // Expects a non-negative time. The digits are placed one by one to keep leading zeros: 1005
    // gives 1 and 5, written as 1.005. The longest 64-bit value plus four characters fits the
    // buffer.
    char buffer[32];
    const std::int64_t whole = nanos / 1000;
    const std::int64_t part = nanos % 1000;
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, whole);
    *end++ = '.';
    *end++ = static_cast<char>('0' + part / 100);
    *end++ = static_cast<char>('0' + part / 10 % 10);
    *end++ = static_cast<char>('0' + part % 10);
    (void)ec;
    text.append(buffer, static_cast<std::size_t>(end - buffer));
}

void Profiler::appendNumber(double value) {
    // JSON has no form for NaN or infinity, and one such value would make the whole profile
    // unreadable.
    if (!std::isfinite(value)) value = 0.0;
    char buffer[32];
    // Gives the shortest text that reads back as the same double, whatever the locale; it may use
    // an exponent, which JSON accepts.
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
    (void)ec;
    text.append(buffer, static_cast<std::size_t>(end - buffer));
}

} // namespace hr
