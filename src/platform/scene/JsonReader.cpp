#include "platform/scene/JsonReader.hpp"

#include <nlohmann/json.hpp>

#include <utility>

namespace hr {

namespace {

using json = nlohmann::json;

// Builds the document in one SAX pass and follows where it is, so that a syntax error, or a key given twice,
// is reported at its JSON pointer as well as by line and column. (Parsing with a callback instead rescans
// the enclosing array or object after every object in it: minutes for a file of a few megabytes.) The member
// names are the ones nlohmann's SAX interface calls.
class DocumentBuilder {
public:
    explicit DocumentBuilder(json& root) : root(root) {}

    bool null() { return place(json(nullptr)) != nullptr; }
    bool boolean(bool v) { return place(json(v)) != nullptr; }
    bool number_integer(json::number_integer_t v) { return place(json(v)) != nullptr; }
    bool number_unsigned(json::number_unsigned_t v) { return place(json(v)) != nullptr; }
    bool number_float(json::number_float_t v, const json::string_t&) { return place(json(v)) != nullptr; }
    bool string(json::string_t& v) { return place(json(std::move(v))) != nullptr; }
    bool binary(json::binary_t& v) { return place(json::binary(std::move(v))) != nullptr; }
    bool start_object(std::size_t) {
        json* node = place(json::object());
        frames.push_back({node, false, false, {}});
        return true;
    }
    bool key(json::string_t& name) {
        Frame& f = frames.back();
        f.key = std::move(name);
        f.hasKey = true;
        if (f.node->contains(f.key)) duplicates.push_back(pointer());
        return true;
    }
    bool end_object() {
        frames.pop_back();
        return true;
    }
    bool start_array(std::size_t) {
        json* node = place(json::array());
        frames.push_back({node, true, false, {}});
        return true;
    }
    bool end_array() {
        frames.pop_back();
        return true;
    }
    bool parse_error(std::size_t, const std::string&, const json::exception& e) {
        numberOverflow = dynamic_cast<const json::out_of_range*>(&e) != nullptr;
        error = e.what();
        return false;
    }

    // Where the parser is: the member or element being read.
    std::string pointer() const {
        std::string out;
        for (std::size_t i = 0; i < frames.size(); ++i) {
            const Frame& f = frames[i];
            if (f.array) {
                // An open element below this one is already in the array; at the top, the next one is read.
                const std::size_t size = f.node->size();
                out += '/';
                out += std::to_string(i + 1 < frames.size() && size > 0 ? size - 1 : size);
            } else if (f.hasKey) {
                out += '/';
                out += JsonReader::pointerToken(f.key);
            }
        }
        return out;
    }
    std::vector<std::string> duplicates; // pointers of keys given a second time in their object
    std::string error;                   // the parser's message when the text is not JSON
    bool numberOverflow = false;         // the error is a number beyond a double (1e400)

private:
    struct Frame {
        json* node; // stays put: a container's parent gains no element while the container is open
        bool array;
        bool hasKey;
        std::string key;
    };
    json* place(json&& value) {
        if (frames.empty()) {
            root = std::move(value);
            return &root;
        }
        Frame& f = frames.back();
        if (f.array) {
            f.node->push_back(std::move(value));
            return &f.node->back();
        }
        json& slot = (*f.node)[f.key];
        slot = std::move(value);
        return &slot;
    }
    json& root;
    std::vector<Frame> frames;
};

// nlohmann's messages start with "[json.exception.parse_error.101] "; designers need only the rest.
std::string withoutExceptionId(const char* what) {
    std::string s(what);
    if (!s.empty() && s[0] == '[') {
        const std::size_t end = s.find("] ");
        if (end != std::string::npos) s.erase(0, end + 2);
    }
    return s;
}

bool nestingFits(std::string_view text, const std::string& label, std::vector<LoadProblem>& problems) {
    const int line = JsonReader::lineTooDeep(text, JsonReader::kMaxDepth);
    if (line == 0) return true;
    problems.push_back({label, "",
                        "nesting deeper than " + std::to_string(JsonReader::kMaxDepth) + " levels (at line " +
                            std::to_string(line) + ")"});
    return false;
}

} // namespace

JsonReader::JsonReader(std::string numberRange) : numberRange(std::move(numberRange)) {}

bool JsonReader::read(std::string_view text, const std::string& label, json& out,
                      std::vector<LoadProblem>& problems) {
    // Well-formed files, the usual case, take the fast road; anything doubtful is read again carefully.
    if (fast.read(text, out, kMaxDepth)) return true;
    out = json();
    if (!nestingFits(text, label, problems)) return false;
    DocumentBuilder builder(out);
    if (!json::sax_parse(text, &builder)) {
        const std::string what = withoutExceptionId(builder.error.c_str());
        if (builder.numberOverflow) {
            // The parser refuses numbers beyond a double (1e400) with "number overflow parsing '1e400'".
            const std::size_t open = what.find('\''), close = what.rfind('\'');
            const std::string number = open < close ? what.substr(open + 1, close - open - 1) : what;
            problems.push_back({label, builder.pointer(), "expected " + numberRange + ", got " + number});
        } else {
            problems.push_back({label, builder.pointer(), "malformed JSON: " + what});
        }
        out = json();
        return false;
    }
    for (const std::string& p : builder.duplicates)
        problems.push_back({label, p, "key given twice in one object (only one may be given)"});
    if (!builder.duplicates.empty()) {
        out = json();
        return false;
    }
    return true;
}

int JsonReader::lineTooDeep(std::string_view text, int limit) {
    int depth = 0, line = 1;
    bool inString = false, escaped = false;
    for (char c : text) {
        if (c == '\n') ++line;
        if (inString) {
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == '"')
                inString = false;
            continue;
        }
        if (c == '"')
            inString = true;
        else if ((c == '[' || c == '{') && ++depth > limit)
            return line;
        else if (c == ']' || c == '}')
            --depth;
    }
    return 0;
}

std::string JsonReader::pointerToken(std::string_view key) {
    std::string out;
    for (char c : key) {
        if (c == '~')
            out += "~0";
        else if (c == '/')
            out += "~1";
        else
            out += c;
    }
    return out;
}

} // namespace hr
