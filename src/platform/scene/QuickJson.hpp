#pragma once

#include <nlohmann/json_fwd.hpp>

#include <string_view>

namespace hr {

/// Reads well-formed JSON straight into a document, several times faster than nlohmann's parser, and gives
/// up on anything it is not sure of: any error, a key given twice, a byte-order mark, an integer of more
/// than 18 digits, a number beyond a double, or brackets nested deeper than `maxDepth`. A
/// text it accepts yields exactly the document nlohmann::json::parse would; for the rest the caller runs the
/// general parser, which also says what is wrong and where.
class QuickJson {
public:
    /// True with `out` set when the text was read whole; false (and `out` unspecified) when it gave up.
    static bool parse(std::string_view text, nlohmann::json& out, int maxDepth);
};

} // namespace hr
