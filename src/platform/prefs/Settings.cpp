#include "platform/prefs/Settings.hpp"
#include "platform/core/Engine.hpp"
#include "platform/core/Log.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <optional>
#include <system_error>

namespace hr {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr const char* kFileName = "settings.json";
constexpr const char* kAnalyticsKeyVariable = "HOURGLASS_ANALYTICS_KEY";
constexpr const char* kStudioLinkVariable = "HOURGLASS_STUDIO_LINK";
// Far beyond any real settings file; stops a stray large file from being read whole at start-up.
constexpr std::uintmax_t kMaxFileBytes = 1024 * 1024;

// The whole document is shown as "/" rather than the empty pointer, which reads like a missing word.
void warn(std::vector<std::string>& warnings, const std::string& pointer, std::string_view message) {
    warnings.push_back(std::string(kFileName) + ": " + (pointer.empty() ? "/" : pointer) + ": " +
                       std::string(message));
}

// Key names come from the file: escape anything that could break a log line.
std::string printablePointer(const std::string& key) {
    return escapedText((json::json_pointer() / key).to_string());
}

// An unknown field name may be the analytics key pasted in the wrong place: only its first few characters
// are shown, enough to find the line, never enough to give the key away.
std::string unknownFieldPointer(const std::string& key) {
    constexpr int kShownCharacters = 3;
    std::size_t end = 0;
    for (int shown = 0; end < key.size() && shown < kShownCharacters; ++shown) {
        ++end;
        while (end < key.size() && (static_cast<unsigned char>(key[end]) & 0xC0) == 0x80)
            ++end; // whole UTF-8 characters only
    }
    if (end == key.size()) return printablePointer(key);
    return printablePointer(key.substr(0, end)) + "\u2026";
}

// Only the byte offset is reported: the parser's own message quotes the text it last read, which may be
// the analytics key.
std::optional<json> parseFile(const fs::path& file, std::vector<std::string>& warnings) {
    std::error_code error;
    fs::file_status status = fs::status(file, error);
    if (!fs::exists(status)) return std::nullopt;
    if (!fs::is_regular_file(status)) {
        warn(warnings, "", "not a regular file, ignored");
        return std::nullopt;
    }
    std::uintmax_t size = fs::file_size(file, error);
    if (!error && size > kMaxFileBytes) {
        warn(warnings, "", "larger than 1 MiB, ignored");
        return std::nullopt;
    }
    std::ifstream in(file, std::ios::binary);
    std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    if (!in && !in.eof()) {
        warn(warnings, "", "cannot be read, ignored");
        return std::nullopt;
    }
    try {
        return json::parse(text);
    } catch (const json::parse_error& e) {
        warn(warnings, "", "malformed JSON near byte " + std::to_string(e.byte) + ", file ignored");
    }
    return std::nullopt;
}

void readString(const json& value, const std::string& pointer, std::string& target,
                std::vector<std::string>& warnings) {
    if (value.is_string()) {
        target = value.get<std::string>();
    } else {
        warn(warnings, pointer, std::string("expected a string, found ") + value.type_name() + ", ignored");
    }
}

void applyFile(const json& document, Settings& settings, std::vector<std::string>& warnings) {
    if (!document.is_object()) {
        warn(warnings, "",
             std::string("expected an object, found ") + document.type_name() + ", file ignored");
        return;
    }
    for (const auto& [key, value] : document.items()) {
        if (key == "analyticsKey") {
            readString(value, "/analyticsKey", settings.analyticsKey, warnings);
        } else if (key == "studioLink") {
            readString(value, "/studioLink", settings.studioLink, warnings);
        } else {
            warn(warnings, unknownFieldPointer(key), "unknown key, ignored");
        }
    }
}

void applyVariable(const char* name, std::string& target) {
    const char* value = std::getenv(name);
    if (value != nullptr && *value != '\0') target = value;
}

} // namespace

Settings Settings::load(const std::filesystem::path& dataDir, std::vector<std::string>& warnings) {
    Settings settings;
    if (std::optional<json> document = parseFile(dataDir / kFileName, warnings)) {
        applyFile(*document, settings, warnings);
    }
    applyVariable(kAnalyticsKeyVariable, settings.analyticsKey);
    applyVariable(kStudioLinkVariable, settings.studioLink);
    if (settings.studioLink.empty()) settings.studioLink = kDefaultStudioLink;
    return settings;
}

} // namespace hr

namespace hr {

Settings& Engine::settings() {
    return systemOr<Settings>(EngineSlot::Settings, [&] { return std::make_unique<Settings>(); });
}

} // namespace hr
