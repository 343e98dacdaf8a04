#pragma once

#include "platform/scene/FastJson.hpp"
#include "platform/scene/LoadProblem.hpp"

#include <nlohmann/json_fwd.hpp>

#include <string>
#include <string_view>
#include <vector>

namespace hr {

/// Parses scene and template files. Well-formed ones, the usual case, take the fast road (FastJson); anything
/// doubtful is read again by nlohmann's parser, which follows where it is, so that every problem is reported
/// with the file and the JSON pointer of its place (and, for broken JSON, the line and column).
class JsonReader {
public:
    /// Deepest bracket nesting a text may have.
    static constexpr int kMaxDepth = 64;

    /// `numberRange` says what a number must be, for a number beyond a double ("expected <range>, got
    /// 1e400").
    explicit JsonReader(std::string numberRange);

    /// True with the document in `out`; false (and `out` null) with the text's problems listed under `label`.
    bool read(std::string_view text, const std::string& label, nlohmann::json& out,
              std::vector<LoadProblem>& problems);

    /// The line of the first bracket (outside strings) nested deeper than `limit` in a JSON text, or 0 when
    /// none is: absurd inputs are refused before parsing.
    static int lineTooDeep(std::string_view text, int limit);
    /// A key as it is written in a JSON pointer ("~" and "/" escaped).
    static std::string pointerToken(std::string_view key);

private:
    std::string numberRange;
    FastJson fast;
};

} // namespace hr
