/*
 * Turns a play session's input calls and frame lengths into a JSON script, written as it grows.
 * Input callbacks append event objects to `heard`; frame() moves them into the held line
 * `pending`, or just counts one more frame on it when nothing was heard and the length is equal.
 * writePending() sends that line out at a flush, a pause, a differing frame or the close. The
 * calls belong in the order open(), begin(), then events and frame() in turn, then close(). The
 * first failed write or flush sets `failed`, and no later write() or flush() touches the file.
 */
#include "app/InputRecorder.hpp"

#include "platform/core/Engine.hpp"
#include "platform/core/Log.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <system_error>

namespace hr {

namespace {

constexpr double kFlushSeconds = 1.0; // of play between two flushes: what a killed session may lose

// A failing stdio call may leave errno at 0; EIO then stands in so the message still has a reason.
// Callers zero errno first to keep out a stale one.
std::string reasonOf(int code) {
    return std::strerror(code != 0 ? code : EIO);
}

} // namespace

// Without close(), Closer still closes the file, but a held line is dropped and no end marker is
// written.
InputRecorder::~InputRecorder() = default;

bool InputRecorder::checkPath(const std::filesystem::path& file, std::string& error) {
    std::error_code ec;
    const std::filesystem::path folder = file.parent_path();
    // The filename is empty for a path such as "runs/". With an error_code, a failed lookup gives
    // false instead of throwing.
    if (file.filename().empty() || std::filesystem::is_directory(file, ec)) {
        error = "--record '" + file.string() + "' must name a file";
        return false;
    }
    // A bare file name has no parent and lands in the working directory, so there is no folder to
    // check.
    if (!folder.empty() && !std::filesystem::is_directory(folder, ec)) {
        error = "--record '" + file.string() + "': the folder '" + folder.string() + "' does not exist";
        return false;
    }
    return true;
}

bool InputRecorder::open(const std::filesystem::path& file, std::string& error) {
    path = file;
    errno = 0;
    out.reset(std::fopen(file.c_str(), "wb"));
    if (!out) {
        error = file.string() + ": cannot write the recording (" + reasonOf(errno) + ")";
        return false;
    }
    heard.reserve(1024);
    pending.reserve(256);
    line.reserve(1024);
    return true;
}

void InputRecorder::begin(const InputScript::Recording& run) {
    // frame() compares against this size, so an engine that already differs at the first frame
    // gets a screen event there.
    screenWidth = static_cast<float>(run.width);
    screenHeight = static_cast<float>(run.height);
    // The replace handler swaps invalid UTF-8 for U+FFFD, where a plain dump() would throw.
    const std::string scene =
        nlohmann::json(run.scene).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    // closedRecording() in InputScript.cpp looks for this exact opening and for the line that ends
    // the header; other spacing here would stop it from recovering cut-off recordings.
    write("{\"recording\": {\"version\": 1, \"level\": " + std::to_string(run.level) + ", \"scene\": " +
          scene + ", \"seed\": " + std::to_string(run.seed) + ", \"screen\": [" + std::to_string(run.width) +
          ", " + std::to_string(run.height) + "]},\n\"autoStart\": false,\n\"frames\": [\n");
    flush();
}

// Shortest text that reads back as the same double: a replay must feed the engine the very same numbers.
void InputRecorder::number(double value) {
    char text[32];
    const auto [end, ec] = std::to_chars(text, text + sizeof text, value);
    heard.append(text, ec == std::errc() ? end : text);
}

void InputRecorder::event(const char* kind) {
    heard += "{\"t\": ";
    number(now);
    heard += ", ";
    heard += kind;
}

void InputRecorder::pointerAt(const char* kind, float x, float y) {
    event(kind);
    number(x);
    heard += ", \"y\": ";
    number(y);
    heard += "}, ";
}

void InputRecorder::pointerDown(float x, float y) {
    pointerAt("\"pointer\": \"down\", \"x\": ", x, y);
}

void InputRecorder::pointerMove(float x, float y) {
    pointerAt("\"pointer\": \"move\", \"x\": ", x, y);
}

void InputRecorder::pointerUp() {
    event("\"pointer\": \"up\"}, ");
}

void InputRecorder::axis(std::string_view name, float value) {
    // A window feeds both axes every frame; only changes are worth a line. Input keeps them within -1..1.
    const int i = name == "Horizontal" ? 0 : name == "Vertical" ? 1 : -1;
    if (i < 0) return;
    const float held = std::clamp(value, -1.0f, 1.0f);
    if (held == axes[static_cast<std::size_t>(i)]) return;
    axes[static_cast<std::size_t>(i)] = held;
    event(i == 0 ? "\"axis\": \"Horizontal\", \"value\": " : "\"axis\": \"Vertical\", \"value\": ");
    number(held);
    heard += "}, ";
}

void InputRecorder::applicationPause(bool paused) {
    // The pause event stays in `heard` and goes out with the next frame's line.
    event(paused ? "\"appPause\": true}, " : "\"appPause\": false}, ");
    // A paused app may be killed without another frame: what has been played goes to the disk now.
    if (paused) {
        writePending();
        flush();
        unflushed = 0.0;
    }
}

void InputRecorder::frame(const Engine& engine, double seconds) {
    if (!out) return;
    if (engine.screenWidth() != screenWidth || engine.screenHeight() != screenHeight) {
        screenWidth = engine.screenWidth();
        screenHeight = engine.screenHeight();
        event("\"screen\": [");
        number(screenWidth);
        heard += ", ";
        number(screenHeight);
        heard += "]}, ";
    }
    // Three eventless frames of 0.016 from index 5 become {"f": 5, "dt": 0.016, "n": 3}. A line
    // with events can take on eventless frames too, because its events belong to its first frame.
    if (heard.empty() && pendingCount > 0 && seconds == pendingSeconds) {
        ++pendingCount;
    } else {
        writePending();
        pending = "{\"f\": ";
        char text[24];
        const auto [end, ec] = std::to_chars(text, text + sizeof text, frameCount);
        pending.append(text, ec == std::errc() ? end : text);
        pending += ", \"dt\": ";
        heard.swap(pending); // number() appends to `heard`
        number(seconds);
        heard.swap(pending);
        pendingSplit = pending.size();
        if (!heard.empty()) {
            heard.resize(heard.size() - 2); // the last ", "
            pending += ", \"events\": [";
            pending += heard;
            pending += ']';
            heard.clear();
        }
        pendingSeconds = seconds;
        pendingCount = 1;
    }
    ++frameCount;
    // Advanced after the events were stamped, so they carry the start time of the frame they
    // precede.
    now += seconds;
    unflushed += seconds;
    if (unflushed >= kFlushSeconds) {
        // This also sets the held count to 0, so a steady run starts a new line after a flush.
        writePending();
        flush();
        unflushed = 0.0;
    }
}

// The held line, with how many frames it covers after its length.
void InputRecorder::writePending() {
    if (pendingCount == 0) return;
    line.assign(pending, 0, pendingSplit);
    if (pendingCount > 1) {
        line += ", \"n\": ";
        char text[24];
        const auto [end, ec] = std::to_chars(text, text + sizeof text, pendingCount);
        line.append(text, ec == std::errc() ? end : text);
    }
    line.append(pending, pendingSplit);
    line += "},\n";
    pendingCount = 0;
    write(line);
}

void InputRecorder::write(const std::string& bytes) {
    // Once a write has failed nothing more is appended, so the file has no later lines after a
    // gap.
    if (!out || failed) return;
    errno = 0;
    if (std::fwrite(bytes.data(), 1, bytes.size(), out.get()) != bytes.size()) fail(reasonOf(errno));
}

void InputRecorder::flush() {
    if (!out || failed) return;
    errno = 0;
    if (std::fflush(out.get()) != 0) fail(reasonOf(errno));
}

void InputRecorder::fail(const std::string& reason) {
    failed = true;
    logError("recording " + path.string() + ": " + reason + " (the game goes on; the recording stops here)");
}

bool InputRecorder::close(const nlohmann::ordered_json& ending) {
    if (!out) return !failed;
    writePending();
    line = "{\"end\": {\"frames\": " + std::to_string(frameCount);
    // The recorder's own frame count stands in for a "frames" key in `ending`, since the reader
    // checks it against the frames listed.
    for (const auto& [key, value] : ending.items())
        if (key != "frames")
            line += ", " + nlohmann::json(key).dump() + ": " +
                    value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    line += "}}\n]}\n";
    write(line);
    flush();
    errno = 0;
    // release() gives up ownership first, so the file is not closed twice. fclose() may still have
    // buffered bytes to write, so its result counts as a write failure too.
    const bool closed = std::fclose(out.release()) == 0;
    if (!closed && !failed) fail(reasonOf(errno));
    return !failed;
}

} // namespace hr
