/*
 * Spells a place out as one JSON pointer: append recurses to the root first, so the outermost part
 * is written first, this one last.
 */
#include "platform/scene/JsonPlace.hpp"

#include "platform/scene/JsonReader.hpp"

namespace hr {

std::string JsonPlace::str() const {
    std::string out;
    append(out);
    return out;
}

void JsonPlace::append(std::string& out) const {
    if (parent) parent->append(out);
    if (spelled) {
        out += *spelled;
    } else if (index != kNoIndex) {
        out += '/';
        out += std::to_string(index);
    } else if (parent) {
        out += '/';
        out += JsonReader::pointerToken(name);
    }
}

} // namespace hr
