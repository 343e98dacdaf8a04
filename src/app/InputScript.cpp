/*
 * Turns the JSON text of an input script into a time-ordered list of events for a screen of a
 * given size. load() reads the file and hands its text to parse(), which checks nesting, syntax
 * and the top-level type, and stops at the first of these that fails. After that, problems in keys
 * and events are collected, one line each, so that one call can report several. The script is
 * built in a local object and reaches the caller only if no line was added.
 */
#include "app/InputScript.hpp"

#include "platform/core/Log.hpp"
#include "platform/scene/JsonReader.hpp"
#include "platform/scene/TextFile.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>

namespace hr {

using nlohmann::json;

namespace {
// 24 * 3600 = 86400, the limit that the error text for "t" spells out by hand, so the two must
// change together.
constexpr double kMaxScriptSeconds = 24.0 * 3600.0;
constexpr std::size_t kMaxEvents = 1'000'000;
} // namespace

// A failed parse leaves `out` as it was. `errors` may already hold lines from earlier work:
// success is judged by whether this call added to it, not by whether it is empty.
bool InputScript::parse(std::string_view text, const std::string& label, float screenWidth,
                        float screenHeight, InputScript& out, std::vector<std::string>& errors) {
    const std::size_t errorsBefore = errors.size();
    auto fail = [&](const std::string& ptr, const std::string& message) {
        errors.push_back(label + ": " + (ptr.empty() ? "/" : escapedText(ptr)) + ": " + message);
    };
    if (JsonReader::lineTooDeep(text, 16) != 0) {
        fail("", "nesting too deep for an input script");
        return false;
    }
    // The first pass runs without exceptions and gives a discarded value on bad syntax. Only then
    // is the text parsed again with exceptions on, to get the message for the error line.
    json doc = json::parse(text, nullptr, false);
    if (doc.is_discarded()) {
        std::string where = "malformed JSON";
        try {
            doc = json::parse(text);
        } catch (const json::exception& e) {
            where = std::string("malformed JSON: ") + e.what();
        }
        fail("", where);
        return false;
    }
    if (!doc.is_object()) {
        fail("", "expected an object with \"events\"");
        return false;
    }
    InputScript script;
    for (const auto& [key, value] : doc.items()) {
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
            for (std::size_t i = 0; i < value.size(); ++i) {
                const json& e = value[i];
                const std::string ptr = "/events/" + std::to_string(i);
                if (!e.is_object()) {
                    fail(ptr, "expected an event object");
                    continue;
                }
                InputEvent ev;
                const auto t = e.find("t");
                // The order of the tests matters: get<double>() throws on a value that is not a
                // number, so presence and type are settled first. Both ends are allowed: 0 and
                // 86400 pass, 86400.5 fails.
                if (t == e.end() || !t->is_number() || !std::isfinite(t->get<double>()) ||
                    t->get<double>() < 0.0 || t->get<double>() > kMaxScriptSeconds) {
                    fail(ptr + "/t", "expected the event time in seconds (a number from 0 to 86400)");
                    continue;
                }
                ev.t = t->get<double>();
                // Counts the kind keys, since each of them overwrites ev.kind. An event with both
                // "pointer" and "button" gives 2 and one with only "t" gives 0; both are refused
                // below.
                int kinds = 0;
                bool ok = true;
                for (const auto& [k, v] : e.items()) {
                    if (k == "t") continue;
                    if (k == "pointer") {
                        ++kinds;
                        const std::string what = v.is_string() ? v.get<std::string>() : "";
                        if (what == "down")
                            ev.kind = InputEvent::Kind::PointerDown;
                        else if (what == "move")
                            ev.kind = InputEvent::Kind::PointerMove;
                        else if (what == "up")
                            ev.kind = InputEvent::Kind::PointerUp;
                        else {
                            fail(ptr + "/pointer", "expected \"down\", \"move\" or \"up\"");
                            ok = false;
                        }
                    } else if (k == "button") {
                        ++kinds;
                        ev.kind = InputEvent::Kind::Button;
                        if (v.is_string() && !v.get<std::string>().empty())
                            ev.button = v.get<std::string>();
                        else {
                            fail(ptr + "/button", "expected the name of a button action, e.g. \"PauseGame\"");
                            ok = false;
                        }
                    } else if (k == "appPause") {
                        ++kinds;
                        ev.kind = InputEvent::Kind::AppPause;
                        if (v.is_boolean())
                            ev.paused = v.get<bool>();
                        else {
                            fail(ptr + "/appPause", "expected true or false");
                            ok = false;
                        }
                    } else if (k == "x" || k == "y") {
                        // Positions may lie up to one screen outside on either side: with a width
                        // of 1080, x runs from -1080 to 2160.
                        const float limit = k == "x" ? screenWidth : screenHeight;
                        if (!v.is_number() || !std::isfinite(v.get<double>()) || v.get<double>() < -limit ||
                            v.get<double>() > 2.0 * limit) {
                            fail(ptr + "/" + k, "expected a screen position in pixels");
                            ok = false;
                        } else {
                            (k == "x" ? ev.x : ev.y) = v.get<float>();
                        }
                    } else {
                        fail(ptr + "/" + k, "unknown key (expected t, pointer, x, y, button or appPause)");
                        ok = false;
                    }
                }
                if (kinds != 1) {
                    fail(ptr, "an event has exactly one of \"pointer\", \"button\" or \"appPause\"");
                    ok = false;
                }
                // A down or move needs x, an up can do without. The <= test rests on the order of
                // the Kind enumerators, so reordering them changes which events need x.
                if (ok && ev.kind != InputEvent::Kind::PointerUp &&
                    ev.kind <= InputEvent::Kind::PointerMove && !e.contains("x")) {
                    fail(ptr, "a pointer " +
                                  std::string(ev.kind == InputEvent::Kind::PointerDown ? "down" : "move") +
                                  " needs \"x\"");
                    ok = false;
                }
                // A missing y becomes mid-height: 960 on a screen 1920 high.
                if (ok && !e.contains("y")) ev.y = screenHeight * 0.5f;
                if (ok) script.events.push_back(std::move(ev));
            }
        } else {
            fail("/" + key, "unknown key (expected \"autoStart\" or \"events\")");
        }
    }
    if (errors.size() != errorsBefore) return false;
    // Stable, so that a down and an up both at 0.5 keep their order in the file.
    std::stable_sort(script.events.begin(), script.events.end(),
                     [](const InputEvent& a, const InputEvent& b) { return a.t < b.t; });
    out = std::move(script);
    return true;
}

// The path doubles as the label of parse(), so its error lines start with the file name. A file
// that cannot be read gives a single line without a JSON pointer.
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
