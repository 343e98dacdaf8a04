#pragma once

#include "app/InputScript.hpp"

#include "platform/input/InputListener.hpp"

#include <nlohmann/json_fwd.hpp>

#include <array>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace hr {

class Engine;

/// Writes a play session as an input script that `sim --input` replays to the same run: the run it is
/// (level, scene, seed, screen), then one line per frame with its real seconds and the events fed before it,
/// then how it ended. Lines go out as the frames come (equal frames without events share one line) and reach
/// the disk at least once a second of play and whenever the app is paused, so a session that is killed still
/// replays up to about there. Steady frames allocate nothing once the line buffer has grown.
class InputRecorder final : public InputListener {
public:
    InputRecorder() = default;
    ~InputRecorder() override;

    /// Whether `file` could be created: a file name in a folder that exists. For failing before a window
    /// opens; false with `error`.
    static bool checkPath(const std::filesystem::path& file, std::string& error);
    /// Creates (or empties) `file`; false with `error` ("PATH: reason").
    bool open(const std::filesystem::path& file, std::string& error);
    bool isOpen() const { return out != nullptr; }
    /// Writes the run the session plays. Once, after open() and before the first frame.
    void begin(const InputScript::Recording& run);
    /// The frame about to run for `seconds` of real time, with the events heard since the last one and a
    /// change of the engine's screen size. After the backend's pumpEvents, before Engine::frame.
    void frame(const Engine& engine, double seconds);
    /// Frames recorded so far.
    std::uint64_t frames() const { return frameCount; }
    /// Writes the end marker with `ending` (how the run ended: the summary keys of sim) and closes the file;
    /// false once a write failure has been reported (on standard error, once).
    bool close(const nlohmann::ordered_json& ending);

    void pointerDown(float x, float y) override;
    void pointerMove(float x, float y) override;
    void pointerUp() override;
    void axis(std::string_view name, float value) override;
    void applicationPause(bool paused) override;

private:
    struct Closer {
        void operator()(std::FILE* f) const { std::fclose(f); }
    };
    void event(const char* kind);
    void pointerAt(const char* kind, float x, float y); // `kind` up to and with the x key
    void number(double value);
    void writePending();
    void write(const std::string& bytes);
    void flush();
    void fail(const std::string& reason);

    std::unique_ptr<std::FILE, Closer> out;
    std::filesystem::path path;
    std::string heard;   // the events heard since the last frame, as JSON objects with a comma after each
    std::string pending; // the last frame's line, held while equal frames may still join it
    std::string line;
    std::size_t pendingSplit = 0; // where the held line's frame count goes, after its length
    double pendingSeconds = 0.0;
    std::uint64_t pendingCount = 0;
    std::uint64_t frameCount = 0;
    double unflushed = 0.0; // real seconds since the file was last flushed
    double now = 0.0;       // real seconds at the start of the coming frame
    std::array<float, 2> axes{};
    float screenWidth = 0.0f;
    float screenHeight = 0.0f;
    bool pauseHeard = false;
    bool failed = false;
};

} // namespace hr
