/*
 * Reads JSON input scripts, either hand-timed "events" or recorded "frames", into one time-ordered
 * event list plus the frame lengths. load() fetches the text and parse() does the rest: it tries
 * the text as it stands, lets closedRecording() mend a recording that was cut off, then reads the
 * recorded run before the lists because its screen bounds the positions in them. Problems are
 * gathered through a Fail callback as "label: /json/pointer: message", so one pass can report
 * many. The caller's script is replaced only when that pass added no error.
 */
#include "app/InputScript.hpp"

#include "platform/core/Log.hpp"
#include "platform/scene/JsonReader.hpp"
#include "platform/scene/TextFile.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>

namespace hr {

using nlohmann::json;

namespace {

constexpr double kMaxScriptSeconds = 24.0 * 3600.0;
constexpr std::size_t kMaxEvents = 1'000'000;
constexpr std::uint64_t kMaxFrames = 10'000'000; // a day at more than 100 frames a second
constexpr double kMaxFrameSeconds = 60.0;
// Limits the sides of a recorded run's screen and of a screen event alike.
constexpr int kMaxScreen = 16384;
constexpr int kMaxLevel = 1'000'000;

// The line the recorder opens its frame list with; what follows is one frame a line.
constexpr std::string_view kFramesLine = "\"frames\": [\n";

using Fail = std::function<void(const std::string&, const std::string&)>;

// A recording cut off while it was written (the process killed): the frame lines that arrived whole, and
// the list and the document closed after them. Empty when the text is not laid out as the recorder writes.
std::string closedRecording(std::string_view text) {
    // The recorder's first bytes must match exactly; a script with so much as a leading space is
    // not treated as a recording.
    if (!text.starts_with("{\"recording\":")) return {};
    const std::size_t list = text.find(kFramesLine);
    if (list == std::string_view::npos) return {};
    std::size_t at = list + kFramesLine.size();
    std::size_t keptEnd = at; // just past the last whole line's closing brace
    // With {"f": 0, "dt": 0.5}, on one line and {"f": 1, "d at the end of the text, the first is
    // kept and the second, having no closing brace, ends the loop.
    while (at < text.size()) {
        const std::size_t eol = text.find('\n', at);
        const bool last = eol == std::string_view::npos;
        std::string_view line = text.substr(at, last ? std::string_view::npos : eol - at);
        // Frame lines end in a comma and the end marker does not; without it the line can be
        // checked as a JSON value of its own.
        if (line.ends_with(',')) line.remove_suffix(1);
        const bool reads = line.starts_with('{') && line.ends_with('}') && json::accept(line);
        // The last line may have been cut while it was written; a whole one that does not read is damage,
        // and no recording to guess at.
        if (!reads && last) break;
        if (!reads) return {};
        // Leaves the comma out, since JSON allows none before the closing bracket added below.
        keptEnd = at + line.size();
        if (last) break;
        at = eol + 1;
    }
    std::string closed(text.substr(0, keptEnd));
    // No whole frame arrived, so the text still ends in the list's opening line; its newline goes
    // because another is added next. The empty list is then refused by parse().
    if (closed.ends_with("[\n")) closed.pop_back();
    closed += "\n]}";
    return closed;
}

// Reads a whole number within lo..hi. A number written as 3.0 is a float to the JSON library and
// is refused. `hi` must not be negative, as it is compared unsigned. `out` may be overwritten even
// when the result is false, so use it only after true.
bool readInt(const json& v, long long lo, long long hi, long long& out) {
    if (!v.is_number_integer()) return false;
    if (v.is_number_unsigned()) {
        // Compared before the cast: a value above the long long range would otherwise turn
        // negative.
        if (v.get<std::uint64_t>() > static_cast<std::uint64_t>(hi)) return false;
        out = static_cast<long long>(v.get<std::uint64_t>());
    } else {
        out = v.get<long long>();
    }
    return out >= lo && out <= hi;
}

// Goes through the whole object even after a bad key, so its problems are reported together. Keys
// that are absent leave the defaults of `rec` in place.
void parseRecording(const json& value, const Fail& fail, InputScript::Recording& rec) {
    if (!value.is_object()) {
        fail("/recording", "expected an object with the recorded run (version, level, seed, screen)");
        return;
    }
    bool version = false;
    for (const auto& [key, v] : value.items()) {
        const std::string ptr = "/recording/" + key;
        long long n = 0;
        if (key == "version") {
            version = true;
            if (!v.is_number_integer() || v.get<long long>() != 1)
                fail(ptr, "this build reads recordings of version 1");
        } else if (key == "level") {
            if (readInt(v, 1, kMaxLevel, n))
                rec.level = static_cast<int>(n);
            else
                fail(ptr, "expected the level played (a whole number from 1)");
        } else if (key == "scene") {
            if (v.is_string())
                rec.scene = v.get<std::string>();
            else
                fail(ptr, "expected a scene name or file (\"\" for the level's)");
        } else if (key == "seed") {
            // Seeds may use the full unsigned 64-bit range, which readInt() cannot return.
            if (v.is_number_unsigned() || (v.is_number_integer() && v.get<long long>() >= 0))
                rec.seed = v.get<std::uint64_t>();
            else
                fail(ptr, "expected the random seed (a whole number from 0)");
        } else if (key == "screen") {
            long long w = 0, h = 0;
            if (v.is_array() && v.size() == 2 && readInt(v[0], 1, kMaxScreen, w) &&
                readInt(v[1], 1, kMaxScreen, h)) {
                rec.width = static_cast<int>(w);
                rec.height = static_cast<int>(h);
            } else {
                fail(ptr, "expected [width, height] in pixels");
            }
        } else {
            fail(ptr, "unknown key (expected version, level, scene, seed or screen)");
        }
    }
    // `version` is set by the key's presence, so a wrong version gives one error, not two.
    if (!version) fail("/recording", "a recording needs its \"version\"");
}

// The screen size in pixels that positions are checked against. Within "frames" it follows the
// screen events; for "events" it stays the starting size.
struct Bounds {
    float width;
    float height;
};

// One event object; `needTime`: a timed event (outside a frame) must say when.
bool parseEvent(const json& e, const std::string& ptr, Bounds screen, bool needTime, const Fail& fail,
                InputEvent& ev) {
    if (!e.is_object()) {
        fail(ptr, "expected an event object");
        return false;
    }
    const auto t = e.find("t");
    // Inside a frame "t" may be left out, but one that is given must still be valid. parse() then
    // replaces it with the frame's start time.
    if (t != e.end() || needTime) {
        if (t == e.end() || !t->is_number() || !std::isfinite(t->get<double>()) || t->get<double>() < 0.0 ||
            t->get<double>() > kMaxScriptSeconds) {
            fail(ptr + "/t", "expected the event time in seconds (a number from 0 to 86400)");
            return false;
        }
        ev.t = t->get<double>();
    }
    int kinds = 0;
    bool ok = true;
    // Notes the problem and lets the loop go on, so a single event can report several bad keys.
    const auto reject = [&](const std::string& at, const std::string& why) {
        fail(at, why);
        ok = false;
    };
    for (const auto& [k, v] : e.items()) {
        if (k == "t") continue;
        if (k == "pointer") {
            // Counted even when the value is bad, so the "exactly one" error below is about the
            // keys present and does not pile onto a bad value.
            ++kinds;
            const std::string what = v.is_string() ? v.get<std::string>() : "";
            if (what == "down")
                ev.kind = InputEvent::Kind::PointerDown;
            else if (what == "move")
                ev.kind = InputEvent::Kind::PointerMove;
            else if (what == "up")
                ev.kind = InputEvent::Kind::PointerUp;
            else {
                reject(ptr + "/pointer", "expected \"down\", \"move\" or \"up\"");
            }
        } else if (k == "button") {
            ++kinds;
            ev.kind = InputEvent::Kind::Button;
            if (v.is_string() && !v.get<std::string>().empty())
                ev.button = v.get<std::string>();
            else {
                reject(ptr + "/button", "expected the name of a button action, e.g. \"PauseGame\"");
            }
        } else if (k == "appPause") {
            ++kinds;
            ev.kind = InputEvent::Kind::AppPause;
            if (v.is_boolean())
                ev.paused = v.get<bool>();
            else {
                reject(ptr + "/appPause", "expected true or false");
            }
        } else if (k == "axis") {
            ++kinds;
            ev.kind = InputEvent::Kind::Axis;
            if (v.is_string() && (v.get<std::string>() == "Horizontal" || v.get<std::string>() == "Vertical"))
                ev.axis = v.get<std::string>();
            else {
                reject(ptr + "/axis", "expected \"Horizontal\" or \"Vertical\"");
            }
        } else if (k == "value") {
            // The range matches the recorder, which clamps axis values to -1..1 before writing
            // them.
            if (v.is_number() && std::isfinite(v.get<double>()) && std::abs(v.get<double>()) <= 1.0)
                ev.value = v.get<float>();
            else {
                reject(ptr + "/value", "expected an axis value from -1 to 1");
            }
        } else if (k == "screen") {
            ++kinds;
            ev.kind = InputEvent::Kind::Screen;
            // Fractions are accepted here, unlike in the recorded run's "screen", because the
            // recorder writes the engine's float sizes.
            const auto side = [](const json& n) {
                return n.is_number() && std::isfinite(n.get<double>()) && n.get<double>() >= 1.0 &&
                       n.get<double>() <= kMaxScreen;
            };
            if (v.is_array() && v.size() == 2 && side(v[0]) && side(v[1])) {
                // A screen event carries its width in x and its height in y; parse() reads them
                // back to move the bounds.
                ev.x = v[0].get<float>();
                ev.y = v[1].get<float>();
            } else {
                reject(ptr + "/screen", "expected [width, height] in pixels");
            }
        } else if (k == "x" || k == "y") {
            // Positions may lie up to one screen size outside either edge: for a width of 1080, x
            // may run from -1080 to 2160.
            const float limit = k == "x" ? screen.width : screen.height;
            if (!v.is_number() || !std::isfinite(v.get<double>()) || v.get<double>() < -limit ||
                v.get<double>() > 2.0 * limit) {
                reject(ptr + "/" + k, "expected a screen position in pixels");
            } else {
                (k == "x" ? ev.x : ev.y) = v.get<float>();
            }
        } else {
            reject(ptr + "/" + k,
                   "unknown key (expected t, pointer, x, y, button, appPause, axis, value or screen)");
        }
    }
    // With two kinds, `ev.kind` would hold whichever key came last, so such an event is refused
    // before the kind is used.
    if (kinds != 1) {
        fail(ptr,
             "an event has exactly one of \"pointer\", \"button\", \"appPause\", \"axis\" or \"screen\"");
        return false;
    }
    if (!ok) return false;
    const bool pointer = ev.kind == InputEvent::Kind::PointerDown || ev.kind == InputEvent::Kind::PointerMove;
    if (pointer && !e.contains("x")) {
        fail(ptr, "a pointer " + std::string(ev.kind == InputEvent::Kind::PointerDown ? "down" : "move") +
                      " needs \"x\"");
        return false;
    }
    // Compares two truths, so it catches both an axis event without "value" and another kind that
    // has one.
    if (e.contains("value") != (ev.kind == InputEvent::Kind::Axis)) {
        fail(ptr, "an axis event, and only an axis event, has \"value\"");
        return false;
    }
    // A script may give just x: on a screen 1920 high the pointer then sits at y 960.
    if (pointer && !e.contains("y")) ev.y = screen.height * 0.5f;
    return true;
}

// "frames" is the one required key, as parse() checks it against the list. The others are
// optional, and one of the wrong type or out of range is passed over without an error, leaving its
// field as it was.
bool parseEnding(const json& value, const std::string& ptr, const Fail& fail, InputScript::Ending& end) {
    if (!value.is_object() || !value.contains("frames") || !value["frames"].is_number_unsigned()) {
        fail(ptr, "expected how the run ended, with at least its \"frames\"");
        return false;
    }
    // The rest is what the run showed when it closed: kept for comparing, anything unknown left alone.
    end.frames = value["frames"].get<std::uint64_t>();
    if (const auto o = value.find("outcome"); o != value.end() && o->is_string())
        end.outcome = o->get<std::string>();
    long long n = 0;
    if (const auto a = value.find("age"); a != value.end() && readInt(*a, -1'000'000, 1'000'000, n))
        end.age = static_cast<int>(n);
    // The coin and obstacle counts need only be non-negative and fit a long long.
    const long long most = std::numeric_limits<long long>::max();
    if (const auto c = value.find("coinsCollected"); c != value.end() && readInt(*c, 0, most, n))
        end.coinsCollected = n;
    if (const auto b = value.find("obstaclesBroken"); b != value.end() && readInt(*b, 0, most, n))
        end.obstaclesBroken = n;
    return true;
}

} // namespace

bool InputScript::parse(std::string_view text, const std::string& label, float screenWidth,
                        float screenHeight, InputScript& out, std::vector<std::string>& errors) {
    // `errors` may already hold entries from the caller, so success is judged by whether the list
    // grew.
    const std::size_t errorsBefore = errors.size();
    const Fail fail = [&](const std::string& ptr, const std::string& message) {
        errors.push_back(label + ": " + (ptr.empty() ? "/" : escapedText(ptr)) + ": " + message);
    };
    // Checked on the raw text, before a JSON value is built from it.
    if (JsonReader::lineTooDeep(text, 16) != 0) {
        fail("", "nesting too deep for an input script");
        return false;
    }
    InputScript script;
    bool cutOff = false;
    // With exceptions off, malformed text gives a discarded value, which leaves room to try the
    // mended recording.
    json doc = json::parse(text, nullptr, false);
    if (doc.is_discarded()) {
        // Only text that failed to parse is mended, so a complete document is taken as it stands.
        const std::string closed = closedRecording(text);
        if (!closed.empty()) doc = json::parse(closed, nullptr, false);
        if (doc.is_discarded()) {
            std::string where = "malformed JSON";
            try {
                // Parsed once more with exceptions on, just for the message: it describes the text
                // as given, not the mended copy.
                doc = json::parse(text);
            } catch (const json::exception& e) {
                where = std::string("malformed JSON: ") + e.what();
            }
            fail("", where);
            return false;
        }
        // Affects the wording of the warning below; the frames are handled like those of a
        // complete file.
        cutOff = true;
    }
    if (!doc.is_object()) {
        fail("", "expected an object with \"events\"");
        return false;
    }
    // The recorded screen bounds every position, so the recording is read before the rest.
    Bounds screen{screenWidth, screenHeight};
    if (const auto rec = doc.find("recording"); rec != doc.end()) {
        Recording recording;
        parseRecording(*rec, fail, recording);
        // From here the recorded size replaces the caller's, because the positions were recorded
        // on that screen.
        screen = {static_cast<float>(recording.width), static_cast<float>(recording.height)};
        script.recording = recording;
        // A default for recordings: an "autoStart" key in the document is read later and overrides
        // it.
        script.autoStart = false; // the player tapped Start, and the tap is in the frames
    }
    for (const auto& [key, value] : doc.items()) {
        if (key == "recording") continue;
        if (key == "autoStart") {
            if (value.is_boolean())
                script.autoStart = value.get<bool>();
            else
                fail("/autoStart", "expected true or false");
        } else if (key == "events") {
            if (!value.is_array()) {
                fail("/events", "expected an array of events");
                continue;
            }
            if (value.size() > kMaxEvents) {
                fail("/events", "more than " + std::to_string(kMaxEvents) + " events");
                continue;
            }
            // A bad event is reported and left out while the rest are still checked; its error
            // makes the whole parse fail at the end.
            for (std::size_t i = 0; i < value.size(); ++i) {
                InputEvent ev;
                if (parseEvent(value[i], "/events/" + std::to_string(i), screen, true, fail, ev))
                    script.events.push_back(std::move(ev));
            }
        } else if (key == "frames") {
            if (!value.is_array()) {
                fail("/frames", "expected an array of frames");
                continue;
            }
            double start = 0.0; // real time at the start of the coming frame, summed as the engine sums it
            std::uint64_t index =
                0; // of the coming frame, counted on past a bad entry so its errors stay its own
            Bounds current = screen;
            for (std::size_t i = 0; i < value.size(); ++i) {
                const json& f = value[i];
                const std::string ptr = "/frames/" + std::to_string(i);
                if (f.is_object() && f.contains("end")) {
                    if (i + 1 != value.size())
                        fail(ptr, "the end marker must be the last entry of \"frames\"");
                    Ending end;
                    if (parseEnding(f["end"], ptr + "/end", fail, end)) {
                        // `index` is the sum of the frame counts so far: entries with "n" 3 and no
                        // "n" add up to 4, and the marker must say 4. A difference means that
                        // lines were lost or added.
                        if (end.frames != index)
                            fail(ptr + "/end/frames", "the recording says " + std::to_string(end.frames) +
                                                          " frames but holds " + std::to_string(index));
                        script.ending = end;
                    }
                    continue;
                }
                if (!f.is_object()) {
                    fail(ptr, "expected a frame object ({\"dt\": seconds, ...})");
                    continue;
                }
                // Without "n" an entry stands for one frame.
                double dt = 0.0;
                long long count = 1;
                bool ok = true;
                for (const auto& [k, v] : f.items()) {
                    long long n = 0;
                    if (k == "dt") {
                        if (v.is_number() && std::isfinite(v.get<double>()) && v.get<double>() >= 0.0 &&
                            v.get<double>() <= kMaxFrameSeconds)
                            dt = v.get<double>();
                        else {
                            fail(ptr + "/dt", "expected the frame's real seconds (a number from 0 to 60)");
                            ok = false;
                        }
                    } else if (k == "n") {
                        if (readInt(v, 1, static_cast<long long>(kMaxFrames), n))
                            count = n;
                        else {
                            fail(ptr + "/n",
                                 "expected how many frames of this length (a whole number from 1)");
                            ok = false;
                        }
                    } else if (k == "f") {
                        // "f" may be absent, but when given it must agree with the running count.
                        // After an entry with "f" 0 and "n" 3 the next must say 3, so a missing
                        // line shows up at the entry after it.
                        if (!readInt(v, 0, static_cast<long long>(kMaxFrames), n) ||
                            static_cast<std::uint64_t>(n) != index) {
                            fail(ptr + "/f", "expected the frame's index, " + std::to_string(index) +
                                                 " here (the frames before it add up to that)");
                            ok = false;
                        }
                    } else if (k != "events") {
                        fail(ptr + "/" + k, "unknown key (expected f, dt, n or events)");
                        ok = false;
                    }
                }
                if (!f.contains("dt")) {
                    fail(ptr, "a frame needs \"dt\"");
                    ok = false;
                }
                // Neither term can exceed kMaxFrames, so the sum cannot overflow. Stopping here
                // also keeps a huge "n" from filling `frameTimes`.
                if (index + static_cast<std::uint64_t>(count) > kMaxFrames) {
                    fail(ptr, "more than " + std::to_string(kMaxFrames) + " frames");
                    break;
                }
                if (const auto evs = f.find("events"); evs != f.end()) {
                    if (!evs->is_array()) {
                        fail(ptr + "/events", "expected an array of events");
                        // Counts the events already taken, so the limit covers the frames together
                        // and not one entry alone.
                        ok = false;
                    } else if (script.events.size() + evs->size() > kMaxEvents) {
                        fail(ptr + "/events", "more than " + std::to_string(kMaxEvents) + " events");
                        break;
                    } else {
                        for (std::size_t j = 0; j < evs->size(); ++j) {
                            InputEvent ev;
                            // Passes `current`, not the starting size, so that a position recorded
                            // after a resize is checked against the new screen.
                            if (!parseEvent((*evs)[j], ptr + "/events/" + std::to_string(j), current, false,
                                            fail, ev))
                                continue;
                            // The frame decides when it is fed; its start time keeps the list in time order.
                            ev.frame = static_cast<std::int64_t>(index);
                            ev.t = start;
                            // Takes effect for the next event of this same frame as well as for
                            // later frames.
                            if (ev.kind == InputEvent::Kind::Screen) current = {ev.x, ev.y};
                            script.events.push_back(std::move(ev));
                        }
                    }
                }
                // Comes before the `ok` check so that one bad entry does not make the "f" of those
                // after it look wrong.
                index += static_cast<std::uint64_t>(count);
                if (!ok) continue;
                // Adds the length frame by frame, because multiplying rounds differently: ten
                // additions of 0.1 give 0.9999999999999999, while 10 * 0.1 gives 1.
                for (long long k = 0; k < count; ++k) {
                    script.frameTimes.push_back(dt);
                    start += dt;
                }
            }
            // A list holding just an end marker has nothing to replay either.
            if (value.empty() || (value.size() == 1 && script.ending)) fail("/frames", "no frames to run");
        } else {
            fail("/" + key, "unknown key (expected \"autoStart\", \"events\", \"frames\" or \"recording\")");
        }
    }
    // Errors in the lists were reported but did not stop the reading; this is where they refuse
    // the script, with `out` still untouched.
    if (errors.size() != errorsBefore) return false;
    // Reached when the "frames" key is absent; an empty list was already refused above.
    if (script.recording && script.frameTimes.empty()) {
        fail("", "a recording needs its \"frames\"");
        return false;
    }
    // A missing end marker is a warning and not an error, since the frames that arrived whole can
    // still be replayed.
    if (script.recording && !script.ending)
        script.warnings.push_back(label + ": the recording ends without its end marker" +
                                  (cutOff ? " (it was cut off)" : "") + "; replaying the " +
                                  std::to_string(script.frameTimes.size()) + " frames it holds");
    // Events of one frame share its start time, and so do those of a following frame when the
    // length is 0. The stable sort keeps their file order, so a down and an up at the same time
    // are not swapped.
    std::stable_sort(script.events.begin(), script.events.end(),
                     [](const InputEvent& a, const InputEvent& b) { return a.t < b.t; });
    out = std::move(script);
    return true;
}

// The file's path serves as the label of the messages. When the file cannot be read, one error is
// added and `out` is left alone; otherwise the rules of parse() apply.
bool InputScript::load(const std::filesystem::path& file, float screenWidth, float screenHeight,
                       InputScript& out, std::vector<std::string>& errors) {
    std::string text, error;
    if (!TextFile::read(file, text, error)) {
        errors.push_back(file.string() + ": " + error);
        return false;
    }
    return parse(text, file.string(), screenWidth, screenHeight, out, errors);
}

} // namespace hr
