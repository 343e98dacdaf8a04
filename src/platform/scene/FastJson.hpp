#pragma once

#include <nlohmann/json_fwd.hpp>

#include <memory>
#include <string_view>

namespace hr {

/// Reads well-formed JSON straight into a document with simdjson, about twice as fast as nlohmann's parser,
/// and gives up on anything it is not sure of: any error, a key given twice, a byte-order mark, an
/// integer of more than 18 digits, a number beyond a double, or brackets nested deeper than `maxDepth`. A
/// text it accepts yields exactly the document nlohmann::json::parse would; for the rest the caller runs the
/// general parser, which also says what is wrong and where. Its buffers are kept for the next text.
class FastJson {
public:
    FastJson();
    ~FastJson();
    FastJson(FastJson&&) noexcept;
    FastJson& operator=(FastJson&&) noexcept;

    /// True with `out` set when the text was read whole; false (and `out` unspecified) when it gave up.
    bool read(std::string_view text, nlohmann::json& out, int maxDepth);

private:
    struct Parser;
    std::unique_ptr<Parser> parser;
};

} // namespace hr
