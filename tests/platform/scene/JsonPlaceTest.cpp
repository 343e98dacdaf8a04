/*
 * Builds places in a JSON document step by step, from an empty root or an already spelled base,
 * and compares the pointer text each one gives.
 */
#include "platform/scene/JsonPlace.hpp"

#include <gtest/gtest.h>

#include <string>

namespace hr {
namespace {

TEST(JsonPlaceTest, SpellsPointersAsTheyAreNeeded) {
    const JsonPlace root;
    const JsonPlace nodes = root.member("nodes");
    const JsonPlace node = nodes.item(12);
    const JsonPlace components = node.member("components");
    const JsonPlace first = components.item(0);
    const JsonPlace field = first.member("mesh");
    // In a JSON pointer "~" is written "~0" and "/" is written "~1", so this name becomes
    // "a~1b~0c". The empty member name added to it below still contributes its slash, which gives
    // the trailing "/".
    const JsonPlace odd = root.member("a/b~c");
    const JsonPlace position = node.member("position");
    const std::string spelled = "/nodes/3";
    // Starts from a pointer that is already text; later members are appended to it unchanged.
    const JsonPlace given(spelled);
    const JsonPlace place = given.member("place");

    struct Case {
        const char* what;
        std::string pointer;
        std::string expected;
    };
    const Case cases[] = {
        {"root", root.str(), ""},
        {"member of root", nodes.str(), "/nodes"},
        {"element", node.str(), "/nodes/12"},
        {"deep", field.str(), "/nodes/12/components/0/mesh"},
        {"escaped names", odd.member("").str(), "/a~1b~0c/"},
        {"vector element", position.item(2).str(), "/nodes/12/position/2"},
        {"spelled base", place.member("distance").str(), "/nodes/3/place/distance"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.pointer, c.expected) << c.what;
}

} // namespace
} // namespace hr
