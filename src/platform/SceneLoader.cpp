/*
 * Turns a JSON scene or template file into nodes in two steps: staging builds the new nodes apart
 * from the running scene and collects problems, and commit swaps them in. Nodes are built depth
 * first; node references and places along a path wait in a Context until the whole file is built,
 * since they may name nodes further down. Templates are loaded on first use into prototypes, which
 * are then cloned. The template cache and the list of new prototypes are shared by these steps, so
 * a commit has to follow its own stage with no other stage or check between.
 */
#include "platform/SceneLoader.hpp"

#include "platform/Node.hpp"
#include "platform/PathFollower.hpp"
#include "platform/Scene.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <limits>
#include <sstream>

namespace hr {

using nlohmann::json;

namespace {

constexpr double kMaxMagnitude = 1e7; // positions, sizes and speeds beyond this are mistakes

std::string typeName(const json& j) {
    switch (j.type()) {
    case json::value_t::null: return "null";
    case json::value_t::boolean: return "a boolean";
    case json::value_t::number_integer:
    case json::value_t::number_unsigned: return "an integer";
    case json::value_t::number_float: return "a number";
    case json::value_t::string: return "a string";
    case json::value_t::array: return "an array";
    case json::value_t::object: return "an object";
    default: return "a value";
    }
}

// Escapes a key for use in a JSON pointer. Each character is looked at once, so the "~" of an
// escape is not escaped again: "a/b~c" becomes "a~1b~0c".
std::string escapePointer(std::string_view key) {
    std::string out;
    for (char c : key) {
        if (c == '~') out += "~0";
        else if (c == '/') out += "~1";
        else out += c;
    }
    return out;
}

// The name becomes a file name under templateDir. With no dot or slash allowed, it can only mean a
// file directly in that folder.
bool validTemplateName(std::string_view name) {
    if (name.empty() || name.size() > 64) return false;
    return std::all_of(name.begin(), name.end(), [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
    });
}

// Parses without throwing; on failure parses again with exceptions only to learn where it broke.
bool parseJson(std::string_view text, const std::string& label, json& out, std::vector<LoadProblem>& problems) {
    out = json::parse(text, nullptr, false);
    if (!out.is_discarded()) return true;
    std::string where = "malformed JSON";
    try {
        out = json::parse(text);
    } catch (const json::parse_error& e) {
        where = std::string("malformed JSON: ") + e.what();
    }
    // The pointer stays empty because a text that does not parse has no elements to point at; the
    // parser's message tells the position instead.
    problems.push_back({label, "", where});
    return false;
}

} // namespace

// Gives one line such as "a.json: /nodes/3/tag: expected a string, got null". An empty pointer
// means the whole document and is shown as "/".
std::string LoadProblem::text() const {
    return file + ": " + (pointer.empty() ? "/" : pointer) + ": " + (warning ? "warning: " : "") + message;
}

bool readTextFile(const std::filesystem::path& file, std::string& out, std::string& error) {
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        error = "cannot open the file";
        return false;
    }
    std::ostringstream buffer;
    buffer << in.rdbuf();
    // Only a read error counts. An empty file merely fails the insertion into `buffer`, so it
    // comes back as an empty text with success and is then reported as malformed JSON.
    if (in.bad()) {
        error = "cannot read the file";
        return false;
    }
    out = buffer.str();
    return true;
}

// Counts open brackets in one pass, without recursion, so it can run ahead of the parser on text
// of any depth. Brackets inside strings do not count: {"a":[1,"]"]} gives 2.
int jsonNestingDepth(std::string_view text) {
    int depth = 0, maxDepth = 0;
    bool inString = false, escaped = false;
    for (char c : text) {
        if (inString) {
            // The character after a backslash is skipped whatever it is, so an escaped quote does
            // not end the string and an escaped backslash does not escape the quote behind it.
            if (escaped) escaped = false;
            else if (c == '\\') escaped = true;
            else if (c == '"') inString = false;
            continue;
        }
        if (c == '"') inString = true;
        else if (c == '[' || c == '{') maxDepth = std::max(maxDepth, ++depth);
        else if (c == ']' || c == '}') --depth;
    }
    return maxDepth;
}

// State of loading one file. Each template being loaded has its own, so "/" paths and pending
// references stay within their file, while the problem list is shared with the file that asked for
// the template.
struct SceneLoader::Context {
    // A reference noted while its field is read and filled in by resolveReferences. The raw
    // pointers are good for that long because staged nodes are discarded only after resolving.
    struct PendingRef {
        Component* component;
        const FieldInfo* field;
        std::string path;
        Node* base;
        std::string pointer;
        int listIndex; // -1 for a single reference
    };
    // A node to be set down beside a path once the path's own nodes exist. `path` is looked up
    // from `node`, or from the top when it starts with "/".
    struct PendingPlace {
        Node* node;
        std::string path;
        float distance, lateral, height;
        std::string pointer;
    };
    std::string file;
    bool isTemplate = false;
    std::vector<Node*> roots; // this file's top-level nodes (one for a template)
    std::vector<PendingRef> refs;
    std::vector<PendingPlace> places;
    std::vector<LoadProblem>* problems = nullptr;
    // Length of the shared list when this file began. Problems before it belong to others; those a
    // nested template adds later count against this file too.
    std::size_t problemsAtStart = 0;

    void fail(const std::string& pointer, std::string message) {
        problems->push_back({file, pointer, std::move(message), false});
    }
    // Warnings do not stop a load; one error since problemsAtStart does.
    bool failed() const {
        return std::any_of(problems->begin() + static_cast<std::ptrdiff_t>(problemsAtStart), problems->end(),
                           [](const LoadProblem& p) { return !p.warning; });
    }
};

SceneLoader::SceneLoader(const ComponentRegistry& registry, std::filesystem::path templateDir)
    : registry(registry), templateDir(std::move(templateDir)) {
    // Along the path's curve, `lateral` to the right of it and `height` above, facing along it.
    placement = [](Node& path, float distance, float lateral, float height, glm::vec3& pos, glm::quat& rot) {
        Spline spline;
        buildPathSpline(path, spline);
        // False tells resolveReferences that the node gave no usable curve; `pos` and `rot` are
        // then left unset.
        if (spline.empty()) return false;
        const glm::vec3 tangent = spline.tangentAt(distance);
        glm::vec3 flat(tangent.x, 0.0f, tangent.z);
        // A path going straight up or down leaves nothing once its height is dropped, and
        // normalizing that would give no direction, so +Z stands in.
        if (glm::length(flat) < 1e-4f) flat = glm::vec3(0, 0, 1);
        // Up cross forward points to the right: for a path along +Z it is +X, so lateral 2 and
        // height 1 at (0, 0, 10) give (2, 1, 10). Taken from the flattened tangent, it stays level
        // on slopes and lateral keeps its full length.
        const glm::vec3 right = glm::normalize(glm::cross(glm::vec3(0, 1, 0), flat));
        pos = spline.positionAt(distance) + right * lateral + glm::vec3(0, height, 0);
        rot = facing(flat);
        return true;
    };
}

bool SceneLoader::stage(Scene& scene, const std::filesystem::path& file, std::vector<Node*>& roots,
                        std::vector<LoadProblem>& problems) {
    std::string text, error;
    if (!readTextFile(file, text, error)) {
        problems.push_back({file.string(), "", error});
        return false;
    }
    return stageText(scene, text, file.string(), roots, problems);
}

bool SceneLoader::stageText(Scene& scene, std::string_view text, const std::string& fileLabel,
                            std::vector<Node*>& roots, std::vector<LoadProblem>& problems) {
    // Checked before parsing, as the limit is meant to hold before a document tree is built.
    if (jsonNestingDepth(text) > kMaxJsonDepth) {
        problems.push_back({fileLabel, "", "nesting deeper than " + std::to_string(kMaxJsonDepth) + " levels"});
        return false;
    }
    json doc;
    if (!parseJson(text, fileLabel, doc, problems)) return false;
    return stageJson(scene, doc, fileLabel, roots, problems);
}

bool SceneLoader::stageJson(Scene& scene, const json& doc, const std::string& fileLabel, std::vector<Node*>& roots,
                            std::vector<LoadProblem>& problems) {
    Context ctx;
    ctx.file = fileLabel;
    ctx.problems = &problems;
    ctx.problemsAtStart = problems.size();
    // Starts a fresh list of the prototypes this stage makes; commit and freeStaged both work from
    // it.
    newPrototypes.clear();
    // Templates of a new scene are loaded afresh; the running scene keeps its own until commit.
    templateCache.clear();
    if (!doc.is_object()) {
        ctx.fail("", "expected an object with \"nodes\", got " + typeName(doc));
        return false;
    }
    // An unknown key fails the load, yet reading goes on so that one run reports as many mistakes
    // as it can.
    for (const auto& [key, value] : doc.items()) {
        if (key != "nodes" && key != "comment" && key != "name")
            ctx.fail("/" + escapePointer(key), "unknown key (expected \"nodes\", \"name\" or \"comment\")");
    }
    const auto nodes = doc.find("nodes");
    if (nodes == doc.end() || !nodes->is_array()) {
        ctx.fail("/nodes", nodes == doc.end() ? "missing: a scene file lists its nodes under \"nodes\""
                                              : "expected an array of nodes, got " + typeName(*nodes));
    } else {
        for (std::size_t i = 0; i < nodes->size(); ++i)
            if (Node* n = buildNode(scene, (*nodes)[i], "/nodes/" + std::to_string(i), ctx, 1)) ctx.roots.push_back(n);
    }
    // Has to wait until all nodes are built, since a path may lead to a later one. It also runs
    // after earlier errors, so broken references are reported along with them.
    resolveReferences(ctx);
    if (ctx.failed()) {
        freeStaged(scene, ctx);
        return false;
    }
    // The caller's list is written only on success; after a failure it is as it was and nothing
    // staged is left to free.
    roots = ctx.roots;
    return true;
}

// Builds one node with its subtree. Null comes back only when the value is no object or lies too
// deep; other mistakes are recorded and the node is built anyway, so its remaining keys and
// children are checked as well. `ptr` is the JSON pointer of `j`, used in messages.
Node* SceneLoader::buildNode(Scene& scene, const json& j, const std::string& ptr, Context& ctx, int depth) {
    if (!j.is_object()) {
        ctx.fail(ptr, "expected a node object, got " + typeName(j));
        return nullptr;
    }
    // Counted per file: a template's root starts at 1 again, however deep the node using it lies.
    if (depth > kMaxNodeDepth) {
        ctx.fail(ptr, "nodes nested deeper than " + std::to_string(kMaxNodeDepth) + " levels");
        return nullptr;
    }
    static const char* const kKeys[] = {"name",   "tag",        "active",   "position", "rotation", "scale",
                                        "layer",  "components", "children", "template", "place",    "comment"};
    for (const auto& [key, value] : j.items()) {
        if (std::find_if(std::begin(kKeys), std::end(kKeys), [&key](const char* k) { return key == k; }) ==
            std::end(kKeys))
            ctx.fail(ptr + "/" + escapePointer(key),
                     "unknown node key (expected name, tag, active, position, rotation, scale, layer, components, "
                     "children, template, place or comment)");
    }

    Node* node = nullptr;
    if (const auto t = j.find("template"); t != j.end()) {
        if (!t->is_string()) {
            ctx.fail(ptr + "/template", "expected a template name, got " + typeName(*t));
        } else {
            const TemplateRef templ = templateNamed(scene, t->get<std::string>(), *ctx.problems);
            if (!templ) {
                ctx.fail(ptr + "/template", "template '" + t->get<std::string>() + "' could not be loaded");
            } else {
                // The copy is made before the other keys are read, so what this node states
                // overrides the template and what it leaves out keeps the template's value.
                node = &scene.cloneStaged(*templ.get());
            }
        }
    }
    // Also reached when the template failed: a blank node takes its place so that the rest of the
    // entry can still be checked.
    if (!node) node = &scene.createStaged("");

    // Writes `out` only when the value passes, so a rejected number leaves the default in place.
    auto number = [&](const json& v, const std::string& p, float& out) {
        if (!v.is_number()) {
            ctx.fail(p, "expected a number, got " + typeName(v));
            return false;
        }
        // Range is tested as a double, before narrowing to float could lose or overflow the value.
        const double d = v.get<double>();
        if (!std::isfinite(d) || std::abs(d) > kMaxMagnitude) {
            ctx.fail(p, "number out of range");
            return false;
        }
        out = static_cast<float>(d);
        return true;
    };
    auto vec3 = [&](const json& v, const std::string& p, glm::vec3& out) {
        if (!v.is_array() || v.size() != 3) {
            ctx.fail(p, "expected an array of 3 numbers, got " + typeName(v));
            return false;
        }
        bool ok = true;
        // number() stands before "&& ok" so that it runs for each element: ["a", 1, "b"] reports
        // both /0 and /2.
        for (int i = 0; i < 3; ++i) ok = number(v[static_cast<std::size_t>(i)], p + "/" + std::to_string(i), out[i]) && ok;
        return ok;
    };

    if (const auto v = j.find("name"); v != j.end()) {
        if (v->is_string()) node->setName(v->get<std::string>());
        else ctx.fail(ptr + "/name", "expected a string, got " + typeName(*v));
    }
    if (const auto v = j.find("tag"); v != j.end()) {
        if (v->is_string()) node->setTag(v->get<std::string>());
        else ctx.fail(ptr + "/tag", "expected a string, got " + typeName(*v));
    }
    if (const auto v = j.find("active"); v != j.end()) {
        if (v->is_boolean()) node->setActive(v->get<bool>());
        else ctx.fail(ptr + "/active", "expected true or false, got " + typeName(*v));
    }
    if (const auto v = j.find("layer"); v != j.end()) {
        // A number written as 3.0 is not an integer here and is refused. The comparison is made in
        // the wide type, so a huge value is not cut down into the valid range first.
        if (v->is_number_integer() && v->get<long long>() >= 0 && v->get<long long>() < 32)
            node->setLayer(v->get<int>());
        else ctx.fail(ptr + "/layer", "expected a layer number from 0 to 31");
    }
    if (const auto v = j.find("position"); v != j.end()) {
        glm::vec3 p;
        if (vec3(*v, ptr + "/position", p)) node->setLocalPosition(p);
    }
    if (const auto v = j.find("rotation"); v != j.end()) {
        glm::vec3 r;
        if (vec3(*v, ptr + "/rotation", r)) node->setLocalEulerAngles(r);
    }
    if (const auto v = j.find("scale"); v != j.end()) {
        glm::vec3 s;
        float uniform;
        // One number scales evenly, so 2 means (2, 2, 2); an array gives the three axes.
        if (v->is_number()) {
            if (number(*v, ptr + "/scale", uniform)) node->setLocalScale(glm::vec3(uniform));
        } else if (vec3(*v, ptr + "/scale", s)) {
            node->setLocalScale(s);
        }
    }
    if (const auto v = j.find("place"); v != j.end()) {
        const std::string p = ptr + "/place";
        if (!v->is_object()) {
            ctx.fail(p, "expected an object {\"path\", \"distance\", \"lateral\", \"height\"}");
        } else {
            // Starts from the defaults: the top-level node "Path", with no sideways or upward
            // offset. Distance has no meaningful default and is demanded below.
            Context::PendingPlace place{node, "/Path", 0, 0, 0, p};
            for (const auto& [key, value] : v->items()) {
                if (key == "path") {
                    if (value.is_string()) place.path = value.get<std::string>();
                    else ctx.fail(p + "/path", "expected a node path, got " + typeName(value));
                } else if (key == "distance") number(value, p + "/distance", place.distance);
                else if (key == "lateral") number(value, p + "/lateral", place.lateral);
                else if (key == "height") number(value, p + "/height", place.height);
                else ctx.fail(p + "/" + escapePointer(key), "unknown key (expected path, distance, lateral or height)");
            }
            if (!v->contains("distance")) ctx.fail(p, "missing \"distance\" along the path");
            // Placing sets the world position later and would silently overwrite "position", so
            // having both is an error.
            if (j.contains("position"))
                ctx.fail(ptr + "/position", "a placed node takes its position from \"place\" (use its lateral and height)");
            // Noted before the children are built, so a parent's place is resolved ahead of its
            // children's. In the other order, moving the parent would carry away a child already
            // placed.
            ctx.places.push_back(place);
        }
    }
    if (const auto v = j.find("components"); v != j.end()) {
        if (v->is_array()) applyComponents(scene, *node, *v, ptr + "/components", ctx);
        else ctx.fail(ptr + "/components", "expected an array of components, got " + typeName(*v));
    }
    if (const auto v = j.find("children"); v != j.end()) {
        if (!v->is_array()) {
            ctx.fail(ptr + "/children", "expected an array of nodes, got " + typeName(*v));
        } else {
            // These children are added to those a template copy brought along; none are replaced.
            // One that could not be built is left out, its problem already recorded.
            for (std::size_t i = 0; i < v->size(); ++i) {
                if (Node* child = buildNode(scene, (*v)[i], ptr + "/children/" + std::to_string(i), ctx, depth + 1))
                    child->setParent(node, false);
            }
        }
    }
    // Each node made here ends up under its parent or in the roots of its Context, so a failed
    // load can reach it and discard it.
    return node;
}

void SceneLoader::applyComponents(Scene& scene, Node& node, const json& list, const std::string& ptr, Context& ctx) {
    for (std::size_t i = 0; i < list.size(); ++i) {
        const json& entry = list[i];
        const std::string p = ptr + "/" + std::to_string(i);
        if (!entry.is_object()) {
            ctx.fail(p, "expected a component object {\"type\": ...}, got " + typeName(entry));
            // A bad entry is skipped and the loop goes on, so later components are still checked.
            continue;
        }
        const auto t = entry.find("type");
        if (t == entry.end() || !t->is_string()) {
            ctx.fail(p + "/type", "missing the component's \"type\" (a string)");
            continue;
        }
        const ComponentType* type = registry.find(t->get<std::string>());
        if (!type) {
            ctx.fail(p + "/type", "unknown component type '" + t->get<std::string>() + "'");
            continue;
        }
        // A template copy that already has this component gets its fields overridden.
        Component* target = nullptr;
        // Compares exact dynamic types, so a derived component does not match its base. A type
        // listed twice on one node also lands here: the second entry changes the component the
        // first one attached.
        for (std::size_t k = 0; k < node.componentCount(); ++k)
            if (std::type_index(typeid(*node.componentAt(k))) == type->type) target = node.componentAt(k);
        if (!target) {
            std::unique_ptr<Component> made = registry.create(*type);
            // The plain pointer is taken before ownership moves to the node; the component itself
            // stays at the same address.
            target = made.get();
            node.attachComponent(std::move(made));
        }
        // Fields the entry does not mention keep their value, either the component's own default
        // or what the template set.
        for (const auto& [key, value] : entry.items()) {
            if (key == "type" || key == "comment") continue;
            const FieldInfo* field = type->field(key);
            if (!field) {
                // The message lists the fields the type does have, which makes a misspelt key easy
                // to spot.
                std::string known;
                for (const FieldInfo& f : type->fields) known += (known.empty() ? "" : ", ") + f.name;
                ctx.fail(p + "/" + escapePointer(key), "unknown field of " + type->name +
                                                           (known.empty() ? " (it has none)" : " (known: " + known + ")"));
                continue;
            }
            applyField(scene, *target, *field, value, p + "/" + escapePointer(key), node, ctx);
        }
    }
}

// Checks one JSON value against the field's kind and stores it. A value that fails is reported and
// leaves the field alone, except in a node list, which is resized first. Node paths are only noted
// here and are filled in by resolveReferences.
void SceneLoader::applyField(Scene& scene, Component& c, const FieldInfo& field, const json& value,
                             const std::string& ptr, Node& node, Context& ctx) {
    // An untyped pointer to the member. The casts below trust field.kind, so a field registered
    // under the wrong kind would be written as the wrong type.
    void* slot = field.access(c);
    auto finite = [&](double d) {
        if (!std::isfinite(d) || std::abs(d) > kMaxMagnitude) {
            ctx.fail(ptr, "number out of range");
            return false;
        }
        return true;
    };
    switch (field.kind) {
    case FieldKind::Bool:
        if (value.is_boolean()) *static_cast<bool*>(slot) = value.get<bool>();
        else ctx.fail(ptr, "expected true or false, got " + typeName(value));
        break;
    case FieldKind::Int:
        if (!value.is_number_integer()) {
            // The parser keeps whole numbers without a sign as unsigned, so they are compared as
            // unsigned and the others as signed. 3000000000 is above 2147483647 and is refused
            // instead of wrapping to a negative int.
            ctx.fail(ptr, "expected an integer, got " + typeName(value));
        } else if (value.is_number_unsigned() ? value.get<unsigned long long>() >
                                                     static_cast<unsigned long long>(std::numeric_limits<int>::max())
                                               : (value.get<long long>() < std::numeric_limits<int>::min() ||
                                                  value.get<long long>() > std::numeric_limits<int>::max())) {
            ctx.fail(ptr, "integer out of range");
        } else {
            *static_cast<int*>(slot) = value.get<int>();
        }
        break;
    case FieldKind::Float:
        // Whole numbers are accepted too: 3 is read as 3.0.
        if (!value.is_number()) ctx.fail(ptr, "expected a number, got " + typeName(value));
        else if (finite(value.get<double>())) *static_cast<float*>(slot) = value.get<float>();
        break;
    case FieldKind::String:
        if (value.is_string()) *static_cast<std::string*>(slot) = value.get<std::string>();
        else ctx.fail(ptr, "expected a string, got " + typeName(value));
        break;
    case FieldKind::Choice: {
        if (!value.is_string()) {
            ctx.fail(ptr, "expected a string, got " + typeName(value));
            break;
        }
        const std::string s = value.get<std::string>();
        // Choices match by exact text, case included, and the text itself is what the field
        // stores.
        if (std::find(field.choices.begin(), field.choices.end(), s) == field.choices.end()) {
            std::string allowed;
            for (const auto& ch : field.choices) allowed += (allowed.empty() ? "" : ", ") + ch;
            ctx.fail(ptr, "'" + s + "' is not one of: " + allowed);
            break;
        }
        *static_cast<std::string*>(slot) = s;
        break;
    }
    case FieldKind::Vec3: {
        if (!value.is_array() || value.size() != 3) {
            ctx.fail(ptr, "expected an array of 3 numbers, got " + typeName(value));
            break;
        }
        // Collected apart from the field, so a vector with one bad element does not change it by
        // halves.
        glm::vec3 v;
        bool ok = true;
        for (std::size_t i = 0; i < 3; ++i) {
            if (!value[i].is_number()) {
                ctx.fail(ptr + "/" + std::to_string(i), "expected a number, got " + typeName(value[i]));
                ok = false;
            } else if (!finite(value[i].get<double>())) {
                ok = false;
            } else {
                v[static_cast<int>(i)] = value[i].get<float>();
            }
        }
        if (ok) *static_cast<glm::vec3*>(slot) = v;
        break;
    }
    case FieldKind::Color: {
        // Alpha starts at 1, so "#rrggbb" and three-element arrays are opaque.
        glm::vec4 color(0, 0, 0, 1);
        if (value.is_string()) {
            const std::string s = value.get<std::string>();
            // The digits are checked first because std::stoi throws on text that is no number.
            const bool hex = (s.size() == 7 || s.size() == 9) && s[0] == '#' &&
                             std::all_of(s.begin() + 1, s.end(), [](char ch) { return std::isxdigit(static_cast<unsigned char>(ch)); });
            if (!hex) {
                ctx.fail(ptr, "expected a colour \"#rrggbb\" or \"#rrggbbaa\" or [r, g, b(, a)] from 0 to 1");
                break;
            }
            // Takes two digits per channel, past the "#": "#ff8000" gives 255, 128 and 0, stored
            // as 1.0, about 0.502 and 0. With nine characters a fourth round sets alpha.
            for (std::size_t i = 0; i + 1 < s.size(); i += 2)
                color[static_cast<int>(i / 2)] = static_cast<float>(std::stoi(s.substr(i + 1, 2), nullptr, 16)) / 255.0f;
        } else if (value.is_array() && (value.size() == 3 || value.size() == 4)) {
            bool ok = true;
            for (std::size_t i = 0; i < value.size(); ++i) {
                // The type test comes first, since get<double>() throws on a value that is not a
                // number.
                if (!value[i].is_number() || value[i].get<double>() < 0.0 || value[i].get<double>() > 1.0 ||
                    !std::isfinite(value[i].get<double>())) {
                    ctx.fail(ptr + "/" + std::to_string(i), "expected a colour channel from 0 to 1");
                    ok = false;
                } else {
                    color[static_cast<int>(i)] = value[i].get<float>();
                }
            }
            if (!ok) break;
        } else {
            ctx.fail(ptr, "expected a colour \"#rrggbb\" or [r, g, b(, a)] from 0 to 1, got " + typeName(value));
            break;
        }
        *static_cast<glm::vec4*>(slot) = color;
        break;
    }
    case FieldKind::Node:
        // Null clears a reference that the template had set; leaving the key out keeps it.
        if (value.is_null()) *static_cast<NodeRef*>(slot) = {};
        else if (value.is_string()) ctx.refs.push_back({&c, &field, value.get<std::string>(), &node, ptr, -1});
        else ctx.fail(ptr, "expected a node path, got " + typeName(value));
        break;
    case FieldKind::NodeList: {
        if (!value.is_array()) {
            ctx.fail(ptr, "expected an array of node paths, got " + typeName(value));
            break;
        }
        auto& list = *static_cast<std::vector<NodeRef>*>(slot);
        // The list is replaced, not added to. It gets its full length now because each path is
        // later written to its own index, keeping the order of the file.
        list.assign(value.size(), NodeRef{});
        for (std::size_t i = 0; i < value.size(); ++i) {
            if (value[i].is_string())
                ctx.refs.push_back({&c, &field, value[i].get<std::string>(), &node, ptr + "/" + std::to_string(i),
                                    static_cast<int>(i)});
            else ctx.fail(ptr + "/" + std::to_string(i), "expected a node path, got " + typeName(value[i]));
        }
        break;
    }
    case FieldKind::Template:
        if (value.is_null()) {
            *static_cast<TemplateRef*>(slot) = {};
        } else if (!value.is_string()) {
            ctx.fail(ptr, "expected a template name, got " + typeName(value));
        } else {
            // Loaded at once, not noted for later: a template is a file of its own and needs none
            // of this file's nodes. It may load further templates on the way.
            const TemplateRef templ = templateNamed(scene, value.get<std::string>(), *ctx.problems);
            if (!templ) ctx.fail(ptr, "template '" + value.get<std::string>() + "' could not be loaded");
            else *static_cast<TemplateRef*>(slot) = templ;
        }
        break;
    }
}

void SceneLoader::resolveReferences(Context& ctx) {
    // Walks a path one name at a time. "../Gate/Left" goes from the base to its parent, then to
    // Gate, then to Left. It returns null as soon as a step leads nowhere.
    auto resolve = [&ctx](const std::string& path, Node* base) -> Node* {
        // An empty path names no node and is reported as an error; a single reference is cleared
        // with null instead.
        if (path.empty()) return nullptr;
        std::size_t pos = 0;
        Node* current = base;
        bool atTop = false; // above the file's top-level nodes
        if (path[0] == '/') {
            pos = 1;
            // In a template "/" is the template's root itself, so "/Arm" is looked up below it. In
            // a scene "/" stands above the top-level nodes, so "/Arm" names one of them and "/"
            // alone names nothing.
            if (ctx.isTemplate) {
                current = ctx.roots.empty() ? nullptr : ctx.roots.front();
            } else {
                current = nullptr;
                atTop = true;
            }
        }
        while (pos <= path.size()) {
            const std::size_t next = std::min(path.find('/', pos), path.size());
            const std::string segment = path.substr(pos, next - pos);
            pos = next + 1;
            // Doubled slashes, a slash at the end and "." do not move, so "a//b/" means the same
            // as "a/b".
            if (segment.empty() || segment == ".") {
                if (next >= path.size()) break;
                continue;
            }
            if (segment == "..") {
                // There is nothing above the top of a scene. From a top-level node, parent() gives
                // null and the check after the step ends the walk.
                if (!current) return nullptr;
                current = current->parent();
            } else if (atTop) {
                current = nullptr;
                // Searches only the nodes of this file, so a node of the running scene with the
                // same name is not picked up. If names repeat, the first in file order is taken.
                for (Node* r : ctx.roots)
                    if (r->name() == segment) {
                        current = r;
                        break;
                    }
                atTop = false;
            } else {
                if (!current) return nullptr;
                current = current->findChild(segment);
            }
            if (!current) return nullptr;
            if (next >= path.size()) break;
        }
        return atTop ? nullptr : current;
    };
    for (const auto& r : ctx.refs) {
        Node* target = resolve(r.path, r.base);
        if (!target) {
            ctx.fail(r.pointer, "no node at path '" + r.path + "'" +
                                    (r.path[0] == '/' ? "" : " (relative to '" + r.base->name() + "')"));
            continue;
        }
        void* slot = r.field->access(*r.component);
        // A negative index marks a single reference; otherwise it is the slot applyField reserved
        // in the list.
        if (r.listIndex < 0) *static_cast<NodeRef*>(slot) = target->ref();
        else (*static_cast<std::vector<NodeRef>*>(slot))[static_cast<std::size_t>(r.listIndex)] = target->ref();
    }
    for (const auto& p : ctx.places) {
        Node* path = resolve(p.path, p.node);
        if (!path) {
            ctx.fail(p.pointer + "/path", "no path node at '" + p.path + "'");
            continue;
        }
        glm::vec3 pos;
        glm::quat rot;
        if (!placement || !placement(*path, p.distance, p.lateral, p.height, pos, rot)) {
            ctx.fail(p.pointer, "node '" + path->name() + "' is not a path with at least two points");
            continue;
        }
        // The node's own rotation is applied on top of the path's direction, so one without
        // "rotation" faces along the path. It has to be read before the world rotation is set,
        // which replaces it.
        p.node->setWorldPosition(pos);
        p.node->setWorldRotation(rot * p.node->localRotation());
    }
}

// Undoes a failed stage: the staged roots go, then the prototypes made for them. The cache is
// emptied as well, since its entries refer to those prototypes.
void SceneLoader::freeStaged(Scene& scene, Context& ctx) {
    for (Node* r : ctx.roots) scene.discardStaged(*r);
    ctx.roots.clear();
    for (const NodeRef& p : newPrototypes)
        if (Node* n = p.get()) scene.discardStaged(*n);
    newPrototypes.clear();
    templateCache.clear();
}

TemplateRef SceneLoader::templateNamed(Scene& scene, std::string_view name, std::vector<LoadProblem>& problems) {
    const std::string key(name);
    // Within one stage a template is read once and later uses share the prototype. An entry whose
    // node is gone counts as absent and is loaded again.
    if (const auto it = templateCache.find(key); it != templateCache.end() && it->second) return {it->second};
    if (!validTemplateName(name)) {
        problems.push_back({templateDir.string(), "", "'" + key + "' is not a template name (letters, digits, _ and -)"});
        return {};
    }
    // Templates still being built are on this stack, so meeting one again means it contains
    // itself. If A uses B and B uses A, the message reads "A -> B -> A"; without the test the
    // loading would not end.
    if (std::find(loadingTemplates.begin(), loadingTemplates.end(), key) != loadingTemplates.end()) {
        std::string chain;
        for (const auto& t : loadingTemplates) chain += t + " -> ";
        problems.push_back({(templateDir / (key + ".json")).string(), "", "template cycle: " + chain + key});
        return {};
    }
    const std::filesystem::path file = templateDir / (key + ".json");
    std::string text, error;
    if (!readTextFile(file, text, error)) {
        problems.push_back({file.string(), "", "no such template (" + error + ")"});
        return {};
    }
    if (jsonNestingDepth(text) > kMaxJsonDepth) {
        problems.push_back({file.string(), "", "nesting deeper than " + std::to_string(kMaxJsonDepth) + " levels"});
        return {};
    }
    json doc;
    if (!parseJson(text, file.string(), doc, problems)) return {};
    // On the stack only while buildNode runs, the one step here that can ask for further
    // templates.
    loadingTemplates.push_back(key);
    Context ctx;
    ctx.file = file.string();
    ctx.isTemplate = true;
    ctx.problems = &problems;
    ctx.problemsAtStart = problems.size();
    Node* root = buildNode(scene, doc, "", ctx, 1);
    loadingTemplates.pop_back();
    if (root) ctx.roots.push_back(root);
    // Resolved before the node becomes a prototype, so the references are in place before the
    // first clone is made.
    resolveReferences(ctx);
    if (ctx.failed() || !root) {
        // The reasons are already in the list, and the caller adds its own line saying where the
        // template was used. Nothing is cached, so another use tries the file again.
        for (Node* r : ctx.roots) scene.discardStaged(*r);
        return {};
    }
    // A template that gives its root no name is called after its file.
    if (root->name().empty()) root->setName(key);
    scene.makePrototype(*root);
    templateCache[key] = root->ref();
    // Listed as new so that commit keeps it while unloading, or freeStaged discards it if the
    // scene fails.
    newPrototypes.push_back(root->ref());
    return {root->ref()};
}

// Takes the roots of a successful stage. The new prototypes are handed to the unloading as nodes
// to keep, because they already lie in the same scene as the nodes being removed.
void SceneLoader::commit(Scene& scene, const std::vector<Node*>& roots) {
    std::vector<Node*> keep;
    for (const NodeRef& p : newPrototypes)
        if (Node* n = p.get()) keep.push_back(n);
    scene.unloadNonPersistent(keep);
    for (Node* r : roots) scene.attachStaged(*r);
    // They now belong to the running scene, so the list forgets them. The cache stays filled until
    // the next stage or check empties it.
    newPrototypes.clear();
}

bool SceneLoader::load(Scene& scene, const std::filesystem::path& file, std::vector<LoadProblem>& problems) {
    std::vector<Node*> roots;
    // A failed stage returns before commit, so the running scene plays on.
    if (!stage(scene, file, roots, problems)) return false;
    commit(scene, roots);
    return true;
}

// Stages a file in a scratch scene, runs the design check if one is set, and discards the result
// without a commit. The list returned is empty when nothing was found.
std::vector<LoadProblem> SceneLoader::check(Scene& scratch, const std::filesystem::path& file) {
    std::vector<LoadProblem> problems;
    std::string text, error;
    if (!readTextFile(file, text, error)) {
        problems.push_back({file.string(), "", error});
        return problems;
    }
    if (jsonNestingDepth(text) > kMaxJsonDepth) {
        problems.push_back({file.string(), "", "nesting deeper than " + std::to_string(kMaxJsonDepth) + " levels"});
        return problems;
    }
    // Parsed here only to tell a template from a scene by the absence of "nodes". Malformed text
    // falls through to stageText, which reports it.
    const json doc = json::parse(text, nullptr, false);
    if (!doc.is_discarded() && doc.is_object() && !doc.contains("nodes")) {
        // A template file: one node.
        const std::string name = file.stem().string();
        templateCache.clear();
        newPrototypes.clear();
        const std::filesystem::path saved = templateDir;
        // Templates used by this one are looked up beside it during the check. The folder is put
        // back right after, since later loads use it.
        templateDir = file.parent_path();
        const TemplateRef t = templateNamed(scratch, name, problems);
        templateDir = saved;
        if (t && designCheck) designCheck(file.string(), {t.get()}, problems);
        // The checked template is itself among the new prototypes, so this loop discards it along
        // with the templates it uses.
        for (const NodeRef& p : newPrototypes)
            if (Node* n = p.get()) scratch.discardStaged(*n);
        newPrototypes.clear();
        templateCache.clear();
        return problems;
    }
    std::vector<Node*> roots;
    // On failure stageText leaves nothing staged, so only the success branch has to clean up. The
    // design check comes before the discarding because it reads the nodes.
    if (stageText(scratch, text, file.string(), roots, problems)) {
        if (designCheck) designCheck(file.string(), roots, problems);
        for (Node* r : roots) scratch.discardStaged(*r);
        for (const NodeRef& p : newPrototypes)
            if (Node* n = p.get()) scratch.discardStaged(*n);
        newPrototypes.clear();
        templateCache.clear();
    }
    return problems;
}

} // namespace hr
