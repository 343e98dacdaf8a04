/*
 * Turns scene and template JSON into staged nodes and reports problems by file and JSON pointer.
 * stage takes a document from a cache keyed by path and compared by text, and stageJson builds the
 * node tree recursively, cloning template prototypes on the way. Node references and path
 * placements are queued in a Context and settled once the file's whole tree exists. A stage that
 * fails frees what it built; commit, to be called after a successful stage on the same scene,
 * unloads the old nodes and attaches the new. The template cache, the list of failures and the
 * stage counter are shared by these steps.
 */
#include "platform/scene/SceneLoader.hpp"

#include "platform/core/Log.hpp"
#include "platform/core/Node.hpp"
#include "platform/core/Scene.hpp"
#include "platform/motion/PathFollower.hpp"
#include "platform/scene/JsonPlace.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <limits>
#include <memory>
#include <typeindex>

namespace hr {

using nlohmann::json;

namespace {

constexpr double kMaxMagnitude = 1e7; // positions, sizes and speeds beyond this are mistakes
// Says kMaxMagnitude in words, so the two must change together. The JSON reader gets it too, for
// numbers such as 1e400 that never reach checkNumber.
constexpr const char* kNumberRange = "a number between -10000000 and 10000000";

// Wording for the "got ..." half of a message. Both integer types read alike, because nlohmann
// stores 5 as unsigned and -5 as signed, which means nothing to whoever wrote the file.
std::string typeName(const json& j) {
    switch (j.type()) {
    case json::value_t::null:
        return "null";
    case json::value_t::boolean:
        return "a boolean";
    case json::value_t::number_integer:
    case json::value_t::number_unsigned:
        return "an integer";
    case json::value_t::number_float:
        return "a number";
    case json::value_t::string:
        return "a string";
    case json::value_t::array:
        return "an array";
    case json::value_t::object:
        return "an object";
    default:
        return "a value";
    }
}

// %g keeps six significant digits: 0.5 stays 0.5 and 20000000 becomes 2e+07. Even -1.79769e+308
// takes only 13 characters of the buffer.
std::string formatNumber(double d) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%g", d);
    return buffer;
}

// The callers refuse an array only for its length, so the length is what the message tells: [1, 2]
// for a position reads "an array of 2".
std::string arrayOrType(const json& v) {
    return v.is_array() ? "an array of " + std::to_string(v.size()) : typeName(v);
}

// The name becomes a file name, so dots and slashes are refused: "../x" fails at its first
// character. The ranges are compared directly, which keeps the answer independent of the locale.
bool validTemplateName(std::string_view name) {
    if (name.empty() || name.size() > 64) return false;
    return std::all_of(name.begin(), name.end(), [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
               c == '-';
    });
}

// Shared by findTemplate, where such a name is an error, and by check, which adds to the text and
// only warns.
std::string notATemplateName(std::string_view name) {
    std::string message = quotedText(name);
    message += " is not a template name (the file name in the templates folder, without "
               "\".json\": letters, digits, _ and -, at most 64)";
    return message;
}

// A finite number of sensible size, or the reason it is not one.
bool checkNumber(const json& v, double& out, std::string& error) {
    if (!v.is_number()) {
        error = std::string("expected ") + kNumberRange + ", got " + typeName(v);
        return false;
    }
    out = v.get<double>();
    // The limits themselves pass: 10000000 is accepted, 20000000 is refused as "got 2e+07".
    if (!std::isfinite(out) || std::abs(out) > kMaxMagnitude) {
        error = std::string("expected ") + kNumberRange + ", got " + formatNumber(out);
        return false;
    }
    return true;
}

// Levels of the tree below and including `node`.
int treeHeight(const Node& node) {
    // A leaf gives 1, and a root whose child has a child of its own gives 3. instantiate adds this
    // to the depth at which a template is used.
    int below = 0;
    for (const Node* c : node.children())
        below = std::max(below, treeHeight(*c));
    return below + 1;
}

// Where one file's problems go, each with the file and the JSON pointer of its place.
struct Report {
    std::string file;
    std::vector<LoadProblem>* problems = nullptr;
    // The list is shared with the caller and with templates built on the way. Entries before this
    // index belong to earlier work and do not count in failed().
    std::size_t problemsAtStart = 0;

    // Only records the problem. Reading goes on after it, so that one load lists as many problems
    // as it can find.
    void fail(const std::string& pointer, std::string message) {
        problems->push_back({file, pointer, std::move(message), false});
    }
    // Warnings do not fail a load. Problems that a nested template build added to the same list do
    // count, so a file fails together with a template it uses.
    bool failed() const {
        return std::any_of(problems->begin() + static_cast<std::ptrdiff_t>(problemsAtStart), problems->end(),
                           [](const LoadProblem& p) { return !p.warning; });
    }
};

// The readers of values below write `out` only when the value is what is expected, and otherwise report
// it at its place.

bool readNumber(Report& report, const json& v, const JsonPlace& at, float& out) {
    // A local, because checkNumber stores its result before it checks the range; out must keep its
    // old value when the number is refused.
    double d = 0.0;
    std::string error;
    if (!checkNumber(v, d, error)) {
        report.fail(at.str(), error);
        return false;
    }
    // The range was checked as a double, so the value is far inside what a float can hold and the
    // conversion can only round it.
    out = static_cast<float>(d);
    return true;
}

// Every bad number of the three is reported.
bool readVec3(Report& report, const json& v, const JsonPlace& at, glm::vec3& out) {
    if (!v.is_array() || v.size() != 3) {
        report.fail(at.str(), "expected an array of 3 numbers [x, y, z], got " + arrayOrType(v));
        return false;
    }
    // Filled apart from out, so that [1, "a", 3] leaves the old vector whole instead of a mix of
    // old and new numbers.
    glm::vec3 read;
    bool ok = true;
    // readNumber stands to the left of && so that it runs even after a failure. The other way
    // round, the first bad number would hide the ones after it.
    for (std::size_t i = 0; i < 3; ++i)
        ok = readNumber(report, v[i], at.item(i), read[static_cast<int>(i)]) && ok;
    if (ok) out = read;
    return ok;
}

bool readInt(Report& report, const json& value, const JsonPlace& at, int& out) {
    constexpr long long kMin = std::numeric_limits<int>::min(), kMax = std::numeric_limits<int>::max();
    const auto range = [] {
        return "an integer from " + std::to_string(kMin) + " to " + std::to_string(kMax);
    };
    // True for signed and unsigned integers, but not for 3.0: with a decimal point the number
    // parses as a float and is refused, though its value is whole.
    if (!value.is_number_integer()) {
        report.fail(at.str(), "expected " + range() + ", got " +
                                  (value.is_number() ? formatNumber(value.get<double>()) : typeName(value)));
        return false;
    }
    // Non-negative integers parse as unsigned, negative ones as signed.
    if (value.is_number_unsigned() ? value.get<unsigned long long>() > static_cast<unsigned long long>(kMax)
                                   : (value.get<long long>() < kMin || value.get<long long>() > kMax)) {
        // dump keeps all the digits. Through formatNumber, 2147483648 would read 2.14748e+09 and
        // hide that it is just one too many.
        report.fail(at.str(), "expected " + range() + ", got " + value.dump());
        return false;
    }
    out = value.get<int>();
    return true;
}

// The match is exact, letter case included. The choices are joined before any check because both
// messages list them, in the order in which the field holds them.
bool readChoice(Report& report, const std::vector<std::string>& choices, const json& value,
                const JsonPlace& at, std::string& out) {
    std::string allowed;
    for (const auto& ch : choices)
        allowed += (allowed.empty() ? "" : ", ") + ch;
    if (!value.is_string()) {
        report.fail(at.str(), "expected one of: " + allowed + "; got " + typeName(value));
        return false;
    }
    const std::string s = value.get<std::string>();
    if (std::find(choices.begin(), choices.end(), s) == choices.end()) {
        report.fail(at.str(), quotedText(s) + " is not one of: " + allowed);
        return false;
    }
    out = s;
    return true;
}

// "#rrggbb", "#rrggbbaa", or [r, g, b] / [r, g, b, a] (every bad channel is reported).
bool readColour(Report& report, const json& value, const JsonPlace& at, glm::vec4& out) {
    constexpr const char* kColour =
        "a colour \"#rrggbb\", \"#rrggbbaa\" or [r, g, b] / [r, g, b, a] from 0 to 1";
    // Alpha starts at 1, so the forms without an alpha channel give an opaque colour.
    glm::vec4 color(0, 0, 0, 1);
    if (value.is_string()) {
        const std::string s = value.get<std::string>();
        // The length decides the form: 7 characters are # and three pairs of digits, 9 are # and
        // four pairs. It is tested first because begin() + 1 needs at least one character.
        const bool hex = (s.size() == 7 || s.size() == 9) && s[0] == '#' &&
                         std::all_of(s.begin() + 1, s.end(), [](char ch) {
                             // isxdigit is undefined for negative values, and a byte above 127 is
                             // negative where char is signed.
                             return std::isxdigit(static_cast<unsigned char>(ch)) != 0;
                         });
        if (!hex) {
            report.fail(at.str(), std::string("expected ") + kColour + ", got \"" + escapedText(s) + "\"");
            return false;
        }
        // Each pair of digits fills one channel, at index i / 2. For "#ff8000", i = 1, 3, 5 fill
        // channels 0, 1, 2 with 255/255 = 1, 128/255 = 0.502 and 0. stoi cannot throw here, as the
        // characters were checked above.
        for (std::size_t i = 1; i + 1 < s.size(); i += 2)
            color[static_cast<int>(i / 2)] =
                static_cast<float>(std::stoi(s.substr(i, 2), nullptr, 16)) / 255.0f;
    } else if (value.is_array() && (value.size() == 3 || value.size() == 4)) {
        bool ok = true;
        for (std::size_t i = 0; i < value.size(); ++i) {
            const json& ch = value[i];
            // Both ends are allowed: 0 and 1 pass, 1.5 does not. Integers are taken as well as
            // floats, so [1, 0, 0] is a valid red.
            if (!ch.is_number() || !(ch.get<double>() >= 0.0 && ch.get<double>() <= 1.0)) {
                report.fail(at.item(i).str(),
                            "expected a colour channel from 0 to 1, got " +
                                (ch.is_number() ? formatNumber(ch.get<double>()) : typeName(ch)));
                ok = false;
            } else {
                color[static_cast<int>(i)] = ch.get<float>();
            }
        }
        if (!ok) return false;
    } else {
        report.fail(at.str(), std::string("expected ") + kColour + ", got " + arrayOrType(value));
        return false;
    }
    out = color;
    return true;
}

// Catches misspelt keys, which would otherwise go unnoticed: the code that applies a node's keys
// looks up only those it knows. An unknown key fails the file but does not stop the node from
// being built. A key that buildNode learns to read must be added to this list and to the message;
// "comment" is allowed and ignored.
void checkNodeKeys(Report& report, const json& j, const JsonPlace& at) {
    static constexpr std::string_view kKeys[] = {"name",     "tag",      "active", "position",
                                                 "rotation", "scale",    "layer",  "components",
                                                 "children", "template", "place",  "comment"};
    for (const auto& item : j.items()) {
        const std::string& key = item.key();
        if (std::find(std::begin(kKeys), std::end(kKeys), key) == std::end(kKeys))
            report.fail(
                at.member(key).str(),
                "unknown node key (expected name, tag, active, position, rotation, scale, layer, components, "
                "children, template, place or comment)");
    }
}

// "name", "tag", "active" and "layer".
void applyNodeProperties(Report& report, Node& node, const json& j, const JsonPlace& at) {
    // Each key is optional. An absent one leaves the node as instantiate made it, so a template
    // copy keeps the template's value.
    if (const auto v = j.find("name"); v != j.end()) {
        if (v->is_string())
            node.setName(v->get<std::string>());
        else
            report.fail(at.member("name").str(), "expected a string, got " + typeName(*v));
    }
    if (const auto v = j.find("tag"); v != j.end()) {
        if (v->is_string())
            node.setTag(v->get<std::string>());
        else
            report.fail(at.member("tag").str(), "expected a string, got " + typeName(*v));
    }
    if (const auto v = j.find("active"); v != j.end()) {
        if (v->is_boolean())
            node.setActive(v->get<bool>());
        else
            report.fail(at.member("active").str(), "expected true or false, got " + typeName(*v));
    }
    if (const auto v = j.find("layer"); v != j.end()) {
        // Non-negative integers parse as unsigned, negative ones as signed.
        const bool ok = v->is_number_unsigned()
                            ? v->get<unsigned long long>() < 32
                            : v->is_number_integer() && v->get<long long>() >= 0 && v->get<long long>() < 32;
        if (ok)
            node.setLayer(v->get<int>());
        else
            report.fail(at.member("layer").str(),
                        "expected a layer number from 0 to 31, got " +
                            (v->is_number() ? formatNumber(v->get<double>()) : typeName(*v)));
    }
}

// "position", "rotation" and "scale".
void applyTransform(Report& report, Node& node, const json& j, const JsonPlace& at) {
    // As with the properties above, an absent key keeps what a template copy brought. The local
    // vectors start without a value and are used only when their reader returned true.
    if (const auto v = j.find("position"); v != j.end()) {
        glm::vec3 p;
        if (readVec3(report, *v, at.member("position"), p)) node.setLocalPosition(p);
    }
    if (const auto v = j.find("rotation"); v != j.end()) {
        glm::vec3 r;
        if (readVec3(report, *v, at.member("rotation"), r)) node.setLocalEulerAngles(r);
    }
    // One number scales the three axes alike: 2 means [2, 2, 2].
    if (const auto v = j.find("scale"); v != j.end()) {
        glm::vec3 s;
        float uniform;
        if (v->is_number()) {
            if (readNumber(report, *v, at.member("scale"), uniform)) node.setLocalScale(glm::vec3(uniform));
        } else if (v->is_array()) {
            if (readVec3(report, *v, at.member("scale"), s)) node.setLocalScale(s);
        } else {
            report.fail(at.member("scale").str(),
                        "expected a number or an array of 3 numbers [x, y, z], got " + typeName(*v));
        }
    }
}

// Finds nodes by path ("/Root/Child", "Child", "../Sibling") among one file's nodes. Each node searched by
// name gets its children indexed once (the first of equal names wins, as in findChild), so that many paths
// into a wide tree, or among many top-level nodes, stay linear.
class PathResolver {
public:
    // `roots`: the file's top-level nodes (one for a template, whose root is then "/").
    PathResolver(const std::vector<Node*>& roots, bool isTemplate) : roots(roots), isTemplate(isTemplate) {}

    // The node at `path` from `base`, or null.
    Node* resolve(const std::string& path, Node* base) {
        // Without this test an empty path would pass through the loop as one empty segment and
        // give base itself. A "place" can bring one here, since it accepts any string as its path.
        if (path.empty()) return nullptr;
        std::size_t pos = 0;
        Node* current = base;
        bool atTop = false; // above the file's top-level nodes
        if (path[0] == '/') {
            pos = 1;
            // "/" alone therefore gives the root in a template. In a scene file, which may have
            // several top-level nodes, it leaves atTop set and gives null.
            if (isTemplate) {
                current = roots.empty() ? nullptr : roots.front();
            } else {
                current = nullptr;
                atTop = true;
            }
        }
        // One segment per turn. For "A/B", pos 0 finds the slash at 1 and takes A; pos 2 finds
        // none, so min gives the size, 3, and B is the last. The <= admits the empty segment after
        // a closing slash, which the next test then ends on.
        while (pos <= path.size()) {
            const std::size_t next = std::min(path.find('/', pos), path.size());
            const std::string segment = path.substr(pos, next - pos);
            pos = next + 1;
            // Empty and "." segments stay where they are, so "A//B" and "./A/B" lead to the same
            // node as "A/B".
            if (segment.empty() || segment == ".") {
                if (next >= path.size()) break;
                continue;
            }
            if (segment == "..") {
                if (atTop || !current) return nullptr;
                // Above a scene file's top-level node are its other top-level nodes; a template has none.
                if (!current->parent() && !isTemplate) {
                    // For "../Other" from a top-level node, this step sets atTop and the next
                    // segment is looked up among the file's roots. A path that ends on this step
                    // names no node and gives null.
                    atTop = true;
                    current = nullptr;
                    if (next >= path.size()) return nullptr;
                    continue;
                }
                // Above a template's root this gives null, and the check after the branches ends
                // the search there.
                current = current->parent();
            } else if (atTop) {
                current = named(nullptr, segment);
                atTop = false;
            } else {
                if (!current) return nullptr;
                current = named(current, segment);
            }
            if (!current) return nullptr;
            if (next >= path.size()) break;
        }
        // Still being at the top means that no segment named a node.
        return atTop ? nullptr : current;
    }

    // What to say of a path that leads nowhere.
    std::string unresolved(const std::string& path, const Node& base) const {
        // Tells what the path was measured from, since the same text leads elsewhere from another
        // start. An empty path counts as relative: path[0] of an empty std::string is its
        // terminating zero.
        std::string where;
        if (path[0] != '/')
            where = " (relative to " + quotedText(base.name()) + ")";
        else if (isTemplate)
            where = " (in a template, '/' is the template's root " +
                    quotedText(roots.empty() ? std::string() : roots.front()->name()) + ")";
        else
            where = " (from the file's top)";
        return "no node at path " + quotedText(path) + where;
    }

private:
    // `parent` null: among the file's top-level nodes.
    Node* named(const Node* parent, const std::string& name) {
        // The first search under a parent adds an empty index, and added says that it still has to
        // be filled. Ten paths into a node with a thousand children thus walk those children once.
        auto [it, added] = indexes.try_emplace(parent);
        if (added)
            for (Node* n : parent ? parent->children() : roots)
                it->second.emplace(n->name(), n);
        const auto found = it->second.find(name);
        return found == it->second.end() ? nullptr : found->second;
    }

    using NameIndex = std::unordered_map<std::string_view, Node*>;
    // Held by reference, so the vector must outlive the resolver. resolveReferences passes the one
    // in its Context.
    const std::vector<Node*>& roots;
    bool isTemplate;
    // Keyed by parent, with null for the top level. An index is never refreshed and its keys are
    // views of node names, so the nodes and their names must stay as they are while the resolver
    // lives.
    std::unordered_map<const Node*, NameIndex> indexes;
};

} // namespace

// One file's load: its top-level nodes, and the references and placements that wait until all its nodes
// are there.
struct SceneLoader::Context : Report {
    // A reference that was read but not yet followed: the node it names may stand further on in
    // the file than the component that points to it.
    struct PendingRef {
        Component* component;
        // Held by pointer, so the registered type that owns the field has to stay in place until
        // setReferences has run.
        const FieldInfo* field;
        std::string path;
        Node* base;
        // Spelled out when queued, because the JsonPlace it comes from is gone by the time the
        // path is followed.
        std::string pointer;
        int listIndex; // -1 for a single reference
    };
    struct PendingPlace {
        Node* node;
        std::string path;
        float distance, lateral, height;
        std::string pointer;
        bool defaultPath; // no "path" given: the level's "/Path"
    };
    // Decides what a leading "/" and a step above the root mean to PathResolver.
    bool isTemplate = false;
    std::vector<Node*> roots; // this file's top-level nodes (one for a template)
    std::vector<PendingRef> refs;
    std::vector<PendingPlace> places;

    // A Node field: null, or a path resolved once the file's nodes are all built.
    void referToNode(Component& c, const FieldInfo& field, const json& value, const JsonPlace& at,
                     Node& node) {
        // null takes effect at once and clears the field, which lets a file undo a reference that
        // a template copy brought along. An empty string is refused here, with a message of its
        // own, before it can reach the resolver.
        if (value.is_null())
            *static_cast<NodeRef*>(field.access(c)) = {};
        else if (value.is_string() && !value.get_ref<const std::string&>().empty())
            refs.push_back({&c, &field, value.get<std::string>(), &node, at.str(), -1});
        else
            fail(at.str(), "expected a node path (\"/Root/Child\", \"Child\", \"../Sibling\") or null, got " +
                               (value.is_string() ? std::string("an empty string") : typeName(value)));
    }

    // A NodeList field: as many paths as given, each resolved later.
    void referToNodes(Component& c, const FieldInfo& field, const json& value, const JsonPlace& at,
                      Node& node) {
        if (!value.is_array()) {
            fail(at.str(), "expected an array of node paths, got " + typeName(value));
            return;
        }
        auto& list = *static_cast<std::vector<NodeRef>*>(field.access(c));
        // Gets its full length at once, with empty references, so that setReferences can fill each
        // entry by its index. It also replaces a list that came with a template copy instead of
        // adding to it.
        list.assign(value.size(), NodeRef{});
        for (std::size_t i = 0; i < value.size(); ++i) {
            if (value[i].is_string() && !value[i].get_ref<const std::string&>().empty())
                refs.push_back(
                    {&c, &field, value[i].get<std::string>(), &node, at.item(i).str(), static_cast<int>(i)});
            else
                fail(at.item(i).str(),
                     "expected a node path, got " +
                         (value[i].is_string() ? std::string("an empty string") : typeName(value[i])));
        }
    }

    // A node's "place": along a path, set once the path's points are all built.
    void placeAlongPath(Node& node, const json& place, const json& j, const JsonPlace& at) {
        const JsonPlace where = at.member("place");
        if (!place.is_object()) {
            fail(where.str(), "expected an object {\"path\", \"distance\", \"lateral\", \"height\"}, got " +
                                  typeName(place));
            return;
        }
        // Starts from the defaults, which stay wherever a key is absent or unreadable:
        // {"distance": 5} waits as "/Path", 5, 0, 0.
        PendingPlace pending{&node, "/Path", 0, 0, 0, where.str(), !place.contains("path")};
        for (const auto& [key, value] : place.items()) {
            if (key == "path") {
                if (value.is_string())
                    pending.path = value.get<std::string>();
                else
                    fail(where.member("path").str(), "expected a node path, got " + typeName(value));
            } else if (key == "distance")
                readNumber(*this, value, where.member("distance"), pending.distance);
            else if (key == "lateral")
                readNumber(*this, value, where.member("lateral"), pending.lateral);
            else if (key == "height")
                readNumber(*this, value, where.member("height"), pending.height);
            else if (key != "comment")
                fail(where.member(key).str(), "unknown key (expected path, distance, lateral or height)");
        }
        if (!place.contains("distance")) fail(pending.pointer, "missing \"distance\" along the path");
        // Only a position written beside "place" in the file is an error. One that came with a
        // template copy is simply replaced when the node is placed.
        if (j.contains("position"))
            fail(at.member("position").str(),
                 "a placed node takes its position from \"place\" (use its lateral and height)");
        // Queued even when a key was bad. The file has failed by then, but a path that leads
        // nowhere is still reported in the same run.
        places.push_back(pending);
    }

    // Needs the finished tree of the file. A dead path is reported and skipped, so that the ones
    // after it are checked too.
    void setReferences(PathResolver& paths) {
        for (const auto& r : refs) {
            Node* target = paths.resolve(r.path, r.base);
            if (!target) {
                fail(r.pointer, paths.unresolved(r.path, *r.base));
                continue;
            }
            void* slot = r.field->access(*r.component);
            if (r.listIndex < 0) {
                *static_cast<NodeRef*>(slot) = target->ref();
            } else {
                auto& list = *static_cast<std::vector<NodeRef>*>(slot);
                // The list got its size when its paths were queued; an index beyond what it holds
                // now is passed over rather than written.
                if (static_cast<std::size_t>(r.listIndex) < list.size())
                    list[static_cast<std::size_t>(r.listIndex)] = target->ref();
            }
        }
    }

    void placeNodes(PathResolver& paths, const Placement& placement) {
        // buildNode queues a node before it builds the children, so a placed parent is moved
        // before a placed child. The other order would shift the child after its world position
        // was set.
        for (const auto& p : places) {
            // With the default path there is no "path" member to point at, so the problem is put
            // on "place" itself.
            const std::string pointer = p.defaultPath ? p.pointer : p.pointer + "/path";
            Node* path = paths.resolve(p.path, p.node);
            if (!path) {
                fail(pointer,
                     paths.unresolved(p.path, *p.node) + (p.defaultPath ? " (the default \"path\")" : ""));
                continue;
            }
            glm::vec3 pos;
            glm::quat rot;
            if (!placement || !placement(*path, p.distance, p.lateral, p.height, pos, rot)) {
                const std::size_t n = path->childCount();
                fail(pointer, "expected a path: a node with at least two points (its children, at distinct "
                              "positions), but " +
                                  quotedText(path->name()) + " has " + std::to_string(n) +
                                  (n == 1 ? " child" : " children"));
                continue;
            }
            // The node's own rotation is read before it is replaced. With rot on the left, that
            // rotation is applied first and then turned along the path, so "rotation" in the file
            // acts as an offset from the path's direction.
            p.node->setWorldPosition(pos);
            p.node->setWorldRotation(rot * p.node->localRotation());
        }
    }
};

SceneLoader::SceneLoader(const ComponentRegistry& registry, std::filesystem::path templateDir)
    : registry(registry), templateDir(std::move(templateDir)), reader(kNumberRange) {
    // Along the path's curve, `lateral` to the right of it and `height` above, facing along it.
    // A level places hundreds of nodes along one path: its curve is built once per path node.
    struct Cache {
        NodeRef path;
        // How many children the curve was built from; another number has it built again.
        std::size_t points = 0;
        Spline spline;
    };
    // Shared, so that copies of the lambda below use one cache instead of one each.
    auto cache = std::make_shared<Cache>();
    placement = [cache](Node& path, float distance, float lateral, float height, glm::vec3& pos,
                        glm::quat& rot) {
        // One curve is held at a time. Nodes that follow the same path one after another reuse it,
        // while a change of path builds it anew.
        if (!(cache->path == path.ref()) || cache->points != path.childCount()) {
            buildPathSpline(path, cache->spline);
            cache->path = path.ref();
            cache->points = path.childCount();
        }
        const Spline& spline = cache->spline;
        // Makes placeNodes report that the node is not a usable path.
        if (spline.empty()) return false;
        const glm::vec3 tangent = spline.tangentAt(distance);
        // The slope is dropped, so nodes stay upright where the path climbs. A vertical stretch
        // leaves almost no horizontal direction, and normalizing a zero vector would give NaN,
        // hence the fallback to +z on the next line.
        glm::vec3 flat(tangent.x, 0.0f, tangent.z);
        if (glm::length(flat) < 1e-4f) flat = glm::vec3(0, 0, 1);
        // Up crossed with the heading. For a path along +z this is (0, 1, 0) x (0, 0, 1) = (1, 0,
        // 0), so a lateral of 2 moves the node two units towards +x and -2 the other way.
        const glm::vec3 right = glm::normalize(glm::cross(glm::vec3(0, 1, 0), flat));
        pos = spline.positionAt(distance) + right * lateral + glm::vec3(0, height, 0);
        rot = facing(flat);
        return true;
    };
}

void SceneLoader::noteFileRead(const std::filesystem::path& file) {
    // Only the first filesReadCount entries belong to the current load. Those after them are left
    // from an earlier one and get overwritten in place, so the vector never has to shrink.
    const auto listed = filesRead.begin() + static_cast<std::ptrdiff_t>(filesReadCount);
    // The text of the paths, not path::compare (which walks their parts): a load lists some dozens.
    if (std::any_of(filesRead.begin(), listed, [&](const auto& f) { return f.native() == file.native(); }))
        return;
    if (filesReadCount < filesRead.size())
        filesRead[filesReadCount] = file;
    else
        filesRead.push_back(file);
    ++filesReadCount;
}

// Null has two meanings that the callers tell apart: with readError set the file could not be
// read, and with it still empty the reader has listed what is wrong with the text. So readError
// must come in empty.
std::shared_ptr<const json> SceneLoader::document(const std::filesystem::path& file,
                                                  std::vector<LoadProblem>& problems,
                                                  std::string& readError) {
    // The file is read on each call; the cache saves only the parsing. An unchanged text gives
    // back the very same document object, which stillCurrent relies on when it compares pointers.
    const std::string key = file.string();
    // Noted before the read, so that a missing or broken file is in the list as well.
    noteFileRead(file);
    std::string text;
    if (!TextFile::read(file, text, readError)) return nullptr;
    // The text is compared, not the file's time: a save within the same clock tick must not go unseen.
    if (const auto it = documents.find(key); it != documents.end() && it->second.text == text)
        return it->second.doc;
    auto doc = std::make_shared<json>();
    if (!reader.read(text, key, *doc, problems)) return nullptr;
    // A bad file is not kept: it is read, and reported, again.
    if (cachedBytes + text.size() > kMaxCachedBytes) {
        // Drops the cache's own hold only. Documents in use, or kept as a template's sources, live
        // on through their shared_ptr. A source that is parsed anew is another object, so its
        // template is built again.
        documents.clear();
        cachedBytes = 0;
    }
    CachedDocument& entry = documents[key];
    // An entry that is replaced first gives back its old size: 100 bytes becoming 130 raise the
    // total by 30. A new entry has an empty text and gives back 0. This has to come before the
    // text is moved away.
    cachedBytes = cachedBytes - entry.text.size() + text.size();
    entry.text = std::move(text);
    entry.doc = doc;
    return doc;
}

bool SceneLoader::stage(Scene& scene, const std::filesystem::path& file, std::vector<Node*>& roots,
                        std::vector<LoadProblem>& problems) {
    // stage alone starts the list of read files anew; stageText and later template lookups add to
    // it.
    filesReadCount = 0;
    std::string error;
    // Held for the whole stage, because loading a template may empty the document cache while the
    // nodes are still being built from this document.
    const std::shared_ptr<const json> doc = document(file, problems, error);
    if (!doc) {
        // An empty error means that the reader has already listed the problems of the text.
        if (!error.empty()) problems.push_back({file.string(), "", error});
        return false;
    }
    return stageJson(scene, *doc, file.string(), roots, problems);
}

bool SceneLoader::stageText(Scene& scene, std::string_view text, const std::string& fileLabel,
                            std::vector<Node*>& roots, std::vector<LoadProblem>& problems) {
    // Belongs to this call alone and does not enter the document cache, unlike the templates that
    // the text uses.
    json doc;
    if (!reader.read(text, fileLabel, doc, problems)) return false;
    return stageJson(scene, doc, fileLabel, roots, problems);
}

bool SceneLoader::stageJson(Scene& scene, const json& doc, const std::string& fileLabel,
                            std::vector<Node*>& roots, std::vector<LoadProblem>& problems) {
    Context ctx;
    ctx.file = fileLabel;
    ctx.problems = &problems;
    ctx.problemsAtStart = problems.size();
    // Has to come before the first node is built: it forgets the failures of the last load and has
    // cached templates compared with their files again.
    startStage(scene);
    if (!doc.is_object()) {
        ctx.fail("", "expected an object with \"nodes\", got " + typeName(doc));
        return false;
    }
    // Nothing from here on returns early. Unknown keys, a bad name and bad nodes are reported
    // together, and ctx.failed() decides at the end.
    for (const auto& [key, value] : doc.items()) {
        if (key != "nodes" && key != "comment" && key != "name")
            ctx.fail("/" + JsonReader::pointerToken(key),
                     "unknown key (expected \"nodes\", \"name\" or \"comment\")");
    }
    if (const auto name = doc.find("name"); name != doc.end() && !name->is_string())
        ctx.fail("/name", "expected the scene's name as a string, got " + typeName(*name));
    const auto nodes = doc.find("nodes");
    if (nodes == doc.end() || !nodes->is_array()) {
        ctx.fail("/nodes", nodes == doc.end() ? "missing: a scene file lists its nodes under \"nodes\""
                                              : "expected an array of nodes, got " + typeName(*nodes));
    } else {
        // Root and list are named variables because each place points back to the one it was made
        // from, and both are needed for the whole loop.
        const JsonPlace root;
        const JsonPlace list = root.member("nodes");
        for (std::size_t i = 0; i < nodes->size(); ++i)
            if (Node* n = buildNode(scene, (*nodes)[i], list.item(i), ctx, 1)) ctx.roots.push_back(n);
    }
    // A path may point to a node further on in the file, so this waits until the loop has built
    // them. It runs after errors too, so that dead paths are listed with the rest.
    resolveReferences(ctx);
    if (ctx.failed()) {
        freeStaged(scene, ctx);
        return false;
    }
    // Set only on success; the staged nodes are then the caller's to commit or discard.
    roots = ctx.roots;
    return true;
}

// Builds one node with its subtree, or gives null, already reported, when there is nothing to
// build from. The template copy comes first, so that what the file writes for this node overrides
// or extends it. Mistakes inside the node are reported while the build goes on.
Node* SceneLoader::buildNode(Scene& scene, const json& j, const JsonPlace& at, Context& ctx, int depth) {
    if (!j.is_object()) {
        ctx.fail(at.str(), "expected a node object, got " + typeName(j));
        return nullptr;
    }
    // Tested before a node is made, so it also bounds the recursion. Top-level nodes are at depth
    // 1, and depth kMaxNodeDepth itself is still allowed.
    if (depth > kMaxNodeDepth) {
        ctx.fail(at.str(), "nodes nested deeper than " + std::to_string(kMaxNodeDepth) + " levels");
        return nullptr;
    }
    checkNodeKeys(ctx, j, at);
    Node& node = instantiate(scene, j, at, ctx, depth);
    applyNodeProperties(ctx, node, j, at);
    applyTransform(ctx, node, j, at);
    if (const auto v = j.find("place"); v != j.end()) ctx.placeAlongPath(node, *v, j, at);
    if (const auto v = j.find("components"); v != j.end()) {
        if (v->is_array())
            applyComponents(scene, node, *v, at.member("components"), ctx);
        else
            ctx.fail(at.member("components").str(), "expected an array of components, got " + typeName(*v));
    }
    buildChildren(scene, node, j, at, ctx, depth);
    return &node;
}

// Gives a node even when the template fails: an empty one, so that the rest of the entry is still
// checked and its mistakes are listed in the same run.
Node& SceneLoader::instantiate(Scene& scene, const json& j, const JsonPlace& at, Context& ctx, int depth) {
    const auto t = j.find("template");
    if (t == j.end()) return scene.createStaged("");
    if (!t->is_string()) {
        ctx.fail(at.member("template").str(), "expected a template name, got " + typeName(*t));
        return scene.createStaged("");
    }
    std::string reason;
    const TemplateRef templ = findTemplate(scene, t->get_ref<const std::string&>(), *ctx.problems, reason);
    if (!templ) {
        ctx.fail(at.member("template").str(), reason);
        return scene.createStaged("");
    }
    // The copy's root stands at depth, so its lowest level is depth + height - 1. A template of 3
    // levels used at level 2 reaches level 4.
    if (const int height = treeHeight(*templ.get()); depth + height - 1 > kMaxNodeDepth) {
        // Copies nest too: a deep template used deep in a file must not build an unbounded tree.
        ctx.fail(at.member("template").str(),
                 "nodes nested deeper than " + std::to_string(kMaxNodeDepth) + " levels (template " +
                     quotedText(t->get<std::string>()) + " is " + std::to_string(height) +
                     " levels deep, used at level " + std::to_string(depth) + ")");
        return scene.createStaged("");
    }
    return scene.cloneStaged(*templ.get());
}

// The file's children are added to those a template copy already has. Nothing here looks for an
// existing child of the same name, so an equal name does not override it.
void SceneLoader::buildChildren(Scene& scene, Node& node, const json& j, const JsonPlace& at, Context& ctx,
                                int depth) {
    const auto v = j.find("children");
    if (v == j.end()) return;
    const JsonPlace children = at.member("children");
    if (!v->is_array()) {
        ctx.fail(children.str(), "expected an array of nodes, got " + typeName(*v));
        return;
    }
    for (std::size_t i = 0; i < v->size(); ++i) {
        if (Node* child = buildNode(scene, (*v)[i], children.item(i), ctx, depth + 1))
            child->setParent(&node, false);
    }
}

void SceneLoader::applyComponents(Scene& scene, Node& node, const json& list, const JsonPlace& at,
                                  Context& ctx) {
    // An entry whose type the node already has (from a template copy) overrides that component's fields.
    std::vector<const Component*> given; // one entry per component: a second would silently merge
    for (std::size_t i = 0; i < list.size(); ++i) {
        const json& entry = list[i];
        const JsonPlace here = at.item(i);
        // Set by componentFor whenever it returns a component, so it is not null after the check
        // below.
        const ComponentType* type = nullptr;
        Component* target = componentFor(node, entry, here, given, type, ctx);
        if (!target) continue;
        // Only the fields in the entry are set. The others keep the values of the template copy,
        // or those a new component was made with.
        for (const auto& [key, value] : entry.items()) {
            if (key == "type" || key == "comment") continue;
            const FieldInfo* field = type->field(key);
            if (!field) {
                std::string known;
                for (const FieldInfo& f : type->fields)
                    known += (known.empty() ? "" : ", ") + f.name;
                ctx.fail(here.member(key).str(),
                         "unknown field of " + type->name +
                             (known.empty() ? " (it has none)" : " (known: " + known + ")"));
                continue;
            }
            applyField(scene, *target, *field, value, here.member(key), node, ctx);
        }
    }
}

// Finds the node's component of the entry's type or makes one, and sets type along with it. Null
// means that the entry was reported and is to be skipped.
Component* SceneLoader::componentFor(Node& node, const json& entry, const JsonPlace& at,
                                     std::vector<const Component*>& given, const ComponentType*& type,
                                     Context& ctx) {
    if (!entry.is_object()) {
        ctx.fail(at.str(), "expected a component object {\"type\": ...}, got " + typeName(entry));
        return nullptr;
    }
    const auto t = entry.find("type");
    if (t == entry.end() || !t->is_string()) {
        ctx.fail(at.member("type").str(), t == entry.end()
                                              ? "missing the component's \"type\" (a string)"
                                              : "expected the component's type name, got " + typeName(*t));
        return nullptr;
    }
    type = registry.find(t->get_ref<const std::string&>());
    if (!type) {
        std::string known;
        for (const auto& k : registry.all())
            known += (known.empty() ? "" : ", ") + k->name;
        ctx.fail(at.member("type").str(),
                 "unknown component type " + quotedText(t->get<std::string>()) + " (known: " + known + ")");
        return nullptr;
    }
    Component* target = nullptr;
    // typeid gives the class of the object itself, so a component of a class derived from the
    // registered one does not match.
    for (std::size_t k = 0; k < node.componentCount() && !target; ++k) {
        Component& existing = *node.componentAt(k);
        if (std::type_index(typeid(existing)) == type->type) target = &existing;
    }
    // A component from a template copy is not in given at first, so one entry may override it. A
    // second entry of that type finds it there and is refused.
    if (target && std::find(given.begin(), given.end(), target) != given.end()) {
        ctx.fail(at.member("type").str(),
                 "a second " + type->name + " on this node (give each component type once)");
        return nullptr;
    }
    if (!target) {
        std::unique_ptr<Component> made = registry.create(*type, &node.scene().componentPool());
        // Taken before the move, which leaves made empty; the node owns the component from then
        // on.
        target = made.get();
        node.attachComponent(std::move(made));
    }
    given.push_back(target);
    return target;
}

void SceneLoader::applyField(Scene& scene, Component& c, const FieldInfo& field, const json& value,
                             const JsonPlace& at, Node& node, Context& ctx) {
    // An untyped pointer: the casts below hold only if the registered kind matches the member's
    // real type. Choice and String both need a std::string, Color a glm::vec4 and NodeList a
    // vector of NodeRef.
    void* slot = field.access(c);
    switch (field.kind) {
    case FieldKind::Bool:
        if (value.is_boolean())
            *static_cast<bool*>(slot) = value.get<bool>();
        else
            ctx.fail(at.str(), "expected true or false, got " + typeName(value));
        break;
    case FieldKind::Int:
        readInt(ctx, value, at, *static_cast<int*>(slot));
        break;
    case FieldKind::Float: {
        double d = 0.0;
        std::string error;
        if (checkNumber(value, d, error))
            *static_cast<float*>(slot) = static_cast<float>(d);
        else
            ctx.fail(at.str(), error);
        break;
    }
    case FieldKind::String:
        if (value.is_string())
            *static_cast<std::string*>(slot) = value.get<std::string>();
        else
            ctx.fail(at.str(), "expected a string, got " + typeName(value));
        break;
    case FieldKind::Choice:
        readChoice(ctx, field.choices, value, at, *static_cast<std::string*>(slot));
        break;
    case FieldKind::Vec3:
        readVec3(ctx, value, at, *static_cast<glm::vec3*>(slot));
        break;
    case FieldKind::Color:
        readColour(ctx, value, at, *static_cast<glm::vec4*>(slot));
        break;
    // The two node kinds are only queued for setReferences, while a template is looked up at once,
    // as it does not depend on the nodes of this file.
    case FieldKind::Node:
        ctx.referToNode(c, field, value, at, node);
        break;
    case FieldKind::NodeList:
        ctx.referToNodes(c, field, value, at, node);
        break;
    case FieldKind::Template:
        applyTemplateField(scene, value, at, *static_cast<TemplateRef*>(slot), ctx);
        break;
    }
}

void SceneLoader::applyTemplateField(Scene& scene, const json& value, const JsonPlace& at, TemplateRef& out,
                                     Context& ctx) {
    if (value.is_null()) {
        // Clears a template that came with a copied component; an absent key would have kept it.
        out = {};
    } else if (!value.is_string()) {
        ctx.fail(at.str(), "expected a template name or null, got " + typeName(value));
    } else {
        // The lookup may build the template right here, within the build of another. A template
        // whose component names that same template is therefore reported as a cycle.
        std::string reason;
        const TemplateRef templ =
            findTemplate(scene, value.get_ref<const std::string&>(), *ctx.problems, reason);
        if (!templ)
            ctx.fail(at.str(), reason);
        else
            out = templ;
    }
}

// To be called once, when the file's nodes are all built. Both passes use one resolver and so
// share its name indexes.
void SceneLoader::resolveReferences(Context& ctx) {
    PathResolver paths(ctx.roots, ctx.isTemplate);
    ctx.setReferences(paths);
    ctx.placeNodes(paths, placement);
}

void SceneLoader::freeStaged(Scene& scene, Context& ctx) {
    for (Node* r : ctx.roots)
        scene.discardStaged(*r);
    ctx.roots.clear();
    // These discards must come before the erase below, which finds the cache entries to drop by
    // their prototype references having become empty.
    for (const NodeRef& p : newPrototypes)
        if (Node* n = p.get()) scene.discardStaged(*n);
    newPrototypes.clear();
    // The running scene's templates stay cached; the ones just built are gone.
    std::erase_if(templateCache, [](const auto& entry) { return !entry.second.prototype; });
    // Forgotten so that a lookup after the failed load tries the file again instead of repeating
    // the old reason.
    failedTemplates.clear();
}

// Called at the start of a stage, by check, and by findTemplate when a template is asked for in
// another scene than the last.
void SceneLoader::startStage(Scene& scene) {
    newPrototypes.clear();
    failedTemplates.clear();
    ++stageCount; // every cached template is checked against its files again, once in this load
    checkedFiles.clear();
    if (cacheScene != &scene) {
        // Prototypes belong to one scene; those of another are no use here (it frees its own).
        templateCache.clear();
        cacheScene = &scene;
    }
}

// Compares document pointers, not contents. document() gives the same object while a text is
// unchanged, so another pointer, or null for a file that can no longer be read, marks the template
// as out of date.
bool SceneLoader::stillCurrent(CachedTemplate& cached) {
    if (!cached.prototype) return false;
    // Spares the files on later uses: hundreds of copies in one load check them once.
    if (cached.checkedInStage == stageCount) return true;
    for (const Source& source : cached.sources) {
        // Shared between templates, so a file that several of them depend on is read once per
        // stage here.
        auto checked = checkedFiles.find(source.path);
        if (checked == checkedFiles.end()) {
            std::vector<LoadProblem> ignored; // a changed file is reported when it is built again
            std::string error;
            checked = checkedFiles.emplace(source.path, document(source.path, ignored, error)).first;
        }
        if (checked->second != source.doc) return false;
    }
    // Marked only after each source has matched; a mismatch returns earlier, and findTemplate then
    // drops the entry.
    cached.checkedInStage = stageCount;
    return true;
}

// A template depends on its own file and on those of the templates inside it, each listed once. If
// A uses B and C, and both use D, A ends up with A, B, D, C.
void SceneLoader::addSources(std::vector<Source>& to, const std::vector<Source>& from) {
    for (const Source& s : from)
        if (std::none_of(to.begin(), to.end(), [&s](const Source& t) { return t.path == s.path; }))
            to.push_back(s);
}

// For callers that are not reading a file: there is no place in a JSON text to point at, so the
// problem is put on the template's own file, or on the folder when the name cannot be a file name.
TemplateRef SceneLoader::templateNamed(Scene& scene, std::string_view name,
                                       std::vector<LoadProblem>& problems) {
    std::string reason;
    const TemplateRef templ = findTemplate(scene, name, problems, reason);
    if (!templ) {
        const std::string label = validTemplateName(name)
                                      ? (templateDir / (std::string(name) + ".json")).string()
                                      : templateDir.string();
        problems.push_back({label, "", reason});
    }
    return templ;
}

// Gives the prototype and builds it on first use. When the result is empty, reason says why, for
// the caller to report at the place of use, while problems receives only what is wrong inside
// template files.
TemplateRef SceneLoader::findTemplate(Scene& scene, std::string_view name, std::vector<LoadProblem>& problems,
                                      std::string& reason) {
    const std::string key(name);
    // Prototypes cannot be shared between scenes, so a lookup for another scene begins a stage of
    // its own and empties the cache.
    if (cacheScene != &scene) startStage(scene);
    if (const auto it = templateCache.find(key); it != templateCache.end()) {
        CachedTemplate& cached = it->second;
        // Built from this folder (a check may point the loader at another one), from files that still read
        // the same. Compared as strings: a scene uses hundreds of copies, and a path costs allocations.
        if (cached.dir == templateDir.native() && stillCurrent(cached)) {
            // The template being built around this one depends on these files too, even though
            // this one came from the cache. Without this, a change in the inner file would leave
            // the outer template as it was.
            if (!buildingSources.empty()) addSources(*buildingSources.back(), cached.sources);
            return {cached.prototype};
        }
        // Built from files that changed since: built again below; the old prototype goes at commit.
        templateCache.erase(it);
    }
    // A template that failed is not built again in the same stage. Later uses get the same reason,
    // and its problems stay listed once.
    if (const auto it = failedTemplates.find(key); it != failedTemplates.end()) {
        reason = it->second;
        return {};
    }
    // Checked before the name becomes a path: nothing outside the templates folder is ever read.
    if (!validTemplateName(name)) {
        reason = notATemplateName(name);
        return {};
    }
    // Holds the names being built, outermost first. When a uses b and b uses a, the second lookup
    // of a finds [a, b] and reports "a -> b -> a". The depth limit would not stop this, because
    // each template starts again at depth 1.
    if (std::find(loadingTemplates.begin(), loadingTemplates.end(), key) != loadingTemplates.end()) {
        std::string chain;
        for (const auto& t : loadingTemplates)
            chain += escapedText(t) + " -> ";
        reason = "template cycle: " + chain + escapedText(key);
        return {};
    }
    const std::filesystem::path file = templateDir / (key + ".json");
    std::string error;
    const std::shared_ptr<const json> doc = document(file, problems, error);
    if (!doc) {
        // The text was read but is bad, and its problems are listed, so the reason only points to
        // them. For a file that could not be read, the reason carries the error itself.
        if (error.empty()) return templateFailed(key, file.string(), reason);
        reason = "no template " + quotedText(key) + " (" + escapedText(file.string()) + ": " + error + ")";
        failedTemplates[key] = reason;
        return {};
    }
    // Begins with the template's own file. While it is on the stack, lookups made during the build
    // add their files through back(); it is a local, so it must be popped before this call ends.
    std::vector<Source> sources{{file.string(), doc}};
    buildingSources.push_back(&sources);
    const TemplateRef built = buildTemplate(scene, key, file.string(), *doc, problems, reason);
    buildingSources.pop_back();
    if (built) {
        // buildTemplate has already made this entry and set its prototype. The folder, stage and
        // sources filled in here are what the next lookup tests.
        CachedTemplate& cached = templateCache[key];
        cached.dir = templateDir.native();
        cached.checkedInStage = stageCount;
        // Has to come before sources is moved from. It passes the files on to the template around
        // this one, which passes them on in turn.
        if (!buildingSources.empty()) addSources(*buildingSources.back(), sources);
        cached.sources = std::move(sources);
    }
    return built;
}

TemplateRef SceneLoader::templateFailed(const std::string& name, const std::string& fileLabel,
                                        std::string& reason) {
    reason = "template " + quotedText(name) + " could not be loaded (its problems are listed for " +
             escapedText(fileLabel) + ")";
    failedTemplates[name] = reason;
    return {};
}

TemplateRef SceneLoader::buildTemplate(Scene& scene, const std::string& name, const std::string& fileLabel,
                                       const json& doc, std::vector<LoadProblem>& problems,
                                       std::string& reason) {
    const std::size_t problemsBefore = problems.size();
    auto failed = [&]() -> TemplateRef { return templateFailed(name, fileLabel, reason); };
    // On the list only while the nodes are built, which is when other templates are looked up.
    loadingTemplates.push_back(name);
    Context ctx;
    ctx.file = fileLabel;
    ctx.isTemplate = true;
    ctx.problems = &problems;
    ctx.problemsAtStart = problemsBefore;
    Node* root = buildNode(scene, doc, JsonPlace(), ctx, 1);
    loadingTemplates.pop_back();
    if (root) {
        // Done before the references are resolved, since the messages about them quote the root's
        // name.
        if (root->name().empty()) root->setName(name);
        ctx.roots.push_back(root);
    }
    resolveReferences(ctx);
    if (ctx.failed() || !root) {
        // Frees this template's nodes only. Templates built inside it may be sound and stay cached
        // for other uses in the stage.
        for (Node* r : ctx.roots)
            scene.discardStaged(*r);
        return failed();
    }
    // Reached only without errors, so a broken template never gets into the cache.
    scene.makePrototype(*root);
    templateCache[name].prototype = root->ref();
    // Noted so that freeStaged can discard it if the stage fails, and commit can keep it if not.
    newPrototypes.push_back(root->ref());
    return {root->ref()};
}

void SceneLoader::commit(Scene& scene, const std::vector<Node*>& roots) {
    // The prototypes that must survive the unloading: those built in this stage and those still
    // cached from earlier ones. One that was replaced because its file changed is in neither list
    // and goes with the old nodes.
    std::vector<Node*> keep;
    for (const NodeRef& p : newPrototypes)
        if (Node* n = p.get()) keep.push_back(n);
    if (cacheScene == &scene)
        for (const auto& [name, cached] : templateCache)
            if (Node* n = cached.prototype.get(); n && std::find(keep.begin(), keep.end(), n) == keep.end())
                keep.push_back(n);
    // Comes before the new roots are attached, so that they are not among the nodes to unload.
    scene.unloadNonPersistent(keep);
    for (Node* r : roots)
        scene.attachStaged(*r);
    newPrototypes.clear();
    // Gameplay copies templates (effects, pieces, bursts): the first of each then finds its room ready.
    scene.keepRoomForCopies();
}

// A file with errors stops after stage, which has freed its own nodes, so the scene that is
// running stays loaded.
bool SceneLoader::load(Scene& scene, const std::filesystem::path& file, std::vector<LoadProblem>& problems) {
    std::vector<Node*> roots;
    if (!stage(scene, file, roots, problems)) return false;
    commit(scene, roots);
    return true;
}

std::vector<LoadProblem> SceneLoader::check(Scene& scratch, const std::filesystem::path& file, bool asScene) {
    std::vector<LoadProblem> problems;
    std::string text, error;
    // Read directly, past the document cache and the list of read files; the templates it uses
    // still go through both.
    if (!TextFile::read(file, text, error)) {
        problems.push_back({file.string(), "", error});
        return problems;
    }
    json doc;
    if (!reader.read(text, file.string(), doc, problems)) return problems;
    // With asScene set, a file without "nodes" goes to stageJson and is reported as an incomplete
    // scene instead of being taken for a template.
    if (!asScene && doc.is_object() && !doc.contains("nodes")) {
        // A template file: one node, named by its file; templates it uses come from its own folder.
        const std::string name = file.stem().string();
        if (!validTemplateName(name))
            problems.push_back({file.string(), "", notATemplateName(name) + ": no scene can use it", true});
        startStage(scratch);
        // startStage keeps the cache when the scene is the same as last time, so it is emptied
        // here: this check builds its templates itself.
        templateCache.clear();
        const std::filesystem::path saved = templateDir;
        // Changed only for the build and put back right after it. A return between the two would
        // leave the loader on the wrong folder.
        templateDir = file.parent_path();
        std::string reason;
        const std::size_t before = problems.size();
        const TemplateRef t = buildTemplate(scratch, name, file.string(), doc, problems, reason);
        templateDir = saved;
        // A failure usually has its problems listed already; the reason is added only when the
        // list did not grow.
        if (!t && problems.size() == before) problems.push_back({file.string(), "", reason});
        if (t && designCheck) designCheck(file.string(), false, {t.get()}, problems);
        // The checked template and the templates it used are all in newPrototypes. They go, and
        // the caches with them, so that nothing refers to nodes that scratch no longer has.
        for (const NodeRef& p : newPrototypes)
            if (Node* n = p.get()) scratch.discardStaged(*n);
        newPrototypes.clear();
        templateCache.clear();
        failedTemplates.clear();
        return problems;
    }
    std::vector<Node*> roots;
    // A failed stageJson has already freed its nodes and prototypes. After a success they are
    // still staged, so they are discarded here once the design check has seen them.
    if (stageJson(scratch, doc, file.string(), roots, problems)) {
        if (designCheck) designCheck(file.string(), true, roots, problems);
        for (Node* r : roots)
            scratch.discardStaged(*r);
        for (const NodeRef& p : newPrototypes)
            if (Node* n = p.get()) scratch.discardStaged(*n);
        newPrototypes.clear();
        templateCache.clear();
        failedTemplates.clear();
    }
    return problems;
}

} // namespace hr
