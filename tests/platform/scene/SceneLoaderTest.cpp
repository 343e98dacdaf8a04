/*
 * Loads scene and template texts into a live scene and checks the nodes that come out, or the
 * problems reported with file, pointer and message. Loading has two steps: staging builds the
 * nodes and collects problems, and committing puts them in place of the running scene and wakes
 * their components. The fixture keeps one registry, engine, loader and temporary folder per test,
 * and a test component called Probe records what wakes and what is disabled. Tests that go through
 * files call the loader's own load, which does both steps at once, so their Probes have no log
 * unless the test sets one. Beyond single faults, the tests cover the template cache, the nesting
 * limits and mangled input, and check that a failed load leaves the node count as it was.
 */
#include "platform/scene/SceneLoader.hpp"

#include "app/Game.hpp"
#include "platform/core/Engine.hpp"
#include "platform/core/Node.hpp"
#include "platform/core/Scene.hpp"
#include "platform/render/MeshRenderer.hpp"
#include "platform/scene/PlatformComponents.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <vector>

namespace hr {
namespace {

namespace fs = std::filesystem;

// A component with one field of every kind a file can set.
class Probe : public Component {
public:
    bool flag = false;
    int count = 0;
    float speed = 0.0f;
    std::string label;
    std::string mode = "calm";
    glm::vec3 offset{0.0f};
    glm::vec4 tint{1.0f};
    // The reference kinds are written as text in the file, node paths here and a template name for
    // spawn, and are resolved while the scene is staged.
    NodeRef target;
    std::vector<NodeRef> targets;
    TemplateRef spawn;
    std::vector<std::string>* log = nullptr; // set by the test after staging

    // Writes one entry per woken Probe: its label, then the target's name and world position if it
    // has one, for example "one->Start@10,0,5". Coordinates are cut to whole numbers, so scenes
    // that check the log use whole positions. Reading the target's world position here shows
    // whether the rest of the scene was already built and placed at that moment.
    void awake() override {
        if (!log) return;
        std::string entry = label;
        if (const Node* t = target.get()) {
            const glm::vec3 p = t->worldPosition();
            entry += "->" + t->name() + "@" + std::to_string(static_cast<int>(p.x)) + "," +
                     std::to_string(static_cast<int>(p.y)) + "," + std::to_string(static_cast<int>(p.z));
        }
        log->push_back(entry);
    }
    // Lets a test see that the running scene was torn down, or that a failed load did not touch
    // it.
    void onDisable() override {
        if (log) log->push_back("disable " + label);
    }
};

// Binds each JSON key to a member. The colour goes through its own call, as it accepts hex text
// and arrays of three or four channels, and the choice carries the list of words it allows, which
// the error message repeats.
void registerProbe(ComponentRegistry& registry) {
    registry.add<Probe>("Probe")
        .field("flag", &Probe::flag)
        .field("count", &Probe::count)
        .field("speed", &Probe::speed)
        .field("label", &Probe::label)
        .choice("mode", &Probe::mode, {"calm", "busy"})
        .field("offset", &Probe::offset)
        .color("tint", &Probe::tint)
        .field("target", &Probe::target)
        .field("targets", &Probe::targets)
        .field("spawn", &Probe::spawn);
}

// Binary mode keeps the bytes as they are on disk. A file that cannot be opened gives an empty
// string, not an error.
std::string readFile(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Replaces any earlier content. The stream is a temporary that closes at the end of the statement,
// so the text is on disk before the loader opens the file.
void writeFile(const fs::path& file, const std::string& text) {
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << text;
}

// Visits a node before its children, depth first.
void forEachNode(Node& node, const std::function<void(Node&)>& visit) {
    visit(node);
    for (Node* c : node.children())
        forEachNode(*c, visit);
}

// Puts every problem on a line of its own for failure messages; no problems give an empty string.
std::string describe(const std::vector<LoadProblem>& problems) {
    std::string out;
    for (const LoadProblem& p : problems)
        out += "\n  " + p.text();
    return out;
}

// A node `levels` deep: each level one child of the one above; the deepest carries `leaf` keys.
std::string chain(int levels, const std::string& leaf) {
    // Builds the opening and closing halves side by side and joins them around the deepest node.
    // chain(2, "") gives {"name": "L1", "children": [{"name": "L2"}]}. Each level above the
    // deepest opens two brackets, a brace and a square one, which matters for the limit on bracket
    // depth.
    std::string open, close;
    for (int i = 1; i < levels; ++i) {
        open += "{\"name\": \"L" + std::to_string(i) + "\", \"children\": [";
        close += "]}";
    }
    return open + "{\"name\": \"L" + std::to_string(levels) + "\"" + (leaf.empty() ? "" : ", " + leaf) + "}" +
           close;
}

// Gives each test a loader over an empty scene and an empty template folder. Tests either pass
// text to load() or write files and call the loader themselves; both leave their findings in
// problems.
class SceneLoaderTest : public ::testing::Test {
protected:
    // The component types are registered before the registry is installed in the scene. The folder
    // is emptied first, so that files left by an interrupted run cannot be taken for this test's
    // templates.
    SceneLoaderTest() {
        registerPlatformComponents(registry);
        registerProbe(registry);
        registry.install(scene);
        fs::remove_all(dir);
        fs::create_directories(dir / "templates");
    }
    ~SceneLoaderTest() override { fs::remove_all(dir); }

    void writeTemplate(const std::string& name, const std::string& text) {
        writeFile(dir / "templates" / (name + ".json"), text);
    }
    // Stages the text; on success hands every Probe the log and commits.
    bool load(const std::string& text) {
        // Staging appends to the list, so it is cleared here; expectProblem and the size checks
        // then see this load's problems and no older ones.
        problems.clear();
        std::vector<Node*> roots;
        if (!loader.stageText(scene, text, "scene.json", roots, problems)) return false;
        for (Node* r : roots)
            forEachNode(*r, [this](Node& n) {
                // The log must be handed over between the two steps: the Probes do not exist
                // before staging, and they wake during the commit, when an unset log would record
                // nothing. One lookup per node is enough, as the loader refuses a second Probe on
                // the same node.
                if (Probe* p = n.getComponent<Probe>()) p->log = &log;
            });
        loader.commit(scene, roots);
        return true;
    }
    // Looks at top-level nodes and returns the first with that name, or nullptr.
    Node* root(std::string_view name) const {
        for (Node* r : scene.roots())
            if (r->name() == name) return r;
        return nullptr;
    }
    // The one problem of a failed load at `pointer`, checked for the `file: pointer: message` form.
    void expectProblem(const std::string& pointer, const std::string& says,
                       const std::string& file = "scene.json") {
        // Matches on both file and pointer, because one load can report problems in the scene and
        // in several template files, some of them at the same pointer.
        const auto it = std::find_if(problems.begin(), problems.end(), [&](const LoadProblem& p) {
            return p.pointer == pointer && p.file == file;
        });
        // A failed assertion leaves this helper but not the calling test, which goes on with its
        // next case.
        ASSERT_NE(it, problems.end()) << "no problem at " << file << ": " << pointer << describe(problems);
        EXPECT_NE(it->message.find(says), std::string::npos) << it->text();
        // The empty pointer, which means the whole document, is printed as "/" so that the text
        // still shows a place.
        EXPECT_EQ(it->text(), file + ": " + (pointer.empty() ? "/" : pointer) + ": " + it->message);
    }

    // The order of these members matters: the scene is a reference into the engine, and the loader
    // is built from the registry and the folder, so each must be declared after what it uses.
    ComponentRegistry registry;
    Engine engine;
    Scene& scene = engine.scene();
    // The test's name is part of the folder's name, so that tests running at the same time in
    // separate processes do not delete each other's files.
    fs::path dir =
        fs::path(::testing::TempDir()) /
        ("hr-scene-loader-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    SceneLoader loader{registry, dir / "templates"};
    std::vector<LoadProblem> problems;
    std::vector<std::string> log;
};

// A straight path of 100 along +Z. It carries the name the loader looks for when a placed node
// gives no path, so placing cases work without naming one.
constexpr const char* kPath =
    R"({"name": "Path", "children": [{"position": [0, 0, 0]}, {"position": [0, 0, 100]}]})";

// Puts the node under test first and the path after it, so a problem in that node is found under
// "/nodes/0".
std::string sceneWith(const std::string& firstNode) {
    return std::string(R"({"nodes": [)") + firstNode + ", " + kPath + "]}";
}

// One faulty text and the single problem it must cause.
struct BadValue {
    const char* node;    // the scene's first node
    const char* pointer; // where the problem is reported
    const char* says;    // part of the message
};

// Every text has one fault, set in an otherwise loadable scene, so that the reported pointer and
// message can belong to nothing else.
TEST_F(SceneLoaderTest, WrongValuesAreReportedAtTheirPointerWithWhatWasExpected) {
    // Numeric cases sit at or past the limits. 2147483648 is one more than a 32-bit int holds, and
    // -2147483649 one less. 18446744073709551616 is one more than an unsigned 64-bit integer
    // holds, so it is shown as a rounded 1.84467e+19. -1e39 is a valid double but lies beyond the
    // range of a float, so it has to be refused before it is narrowed. An array with one bad
    // element is reported at that element, one of the wrong length at the array itself.
    const BadValue cases[] = {
        // Node keys.
        {R"({"name": 5})", "/nodes/0/name", "expected a string, got an integer"},
        {R"({"tag": true})", "/nodes/0/tag", "expected a string, got a boolean"},
        {R"({"active": "yes"})", "/nodes/0/active", "expected true or false, got a string"},
        {R"({"position": [1, 2]})", "/nodes/0/position",
         "expected an array of 3 numbers [x, y, z], got an array of 2"},
        {R"({"position": [1, "2", 3]})", "/nodes/0/position/1",
         "expected a number between -10000000 and 10000000, got a string"},
        {R"({"position": [0, 1e8, 0]})", "/nodes/0/position/1", "got 1e+08"},
        {R"({"rotation": "90"})", "/nodes/0/rotation",
         "expected an array of 3 numbers [x, y, z], got a string"},
        {R"({"scale": "big"})", "/nodes/0/scale",
         "expected a number or an array of 3 numbers [x, y, z], got a string"},
        {R"({"scale": -1e39})", "/nodes/0/scale",
         "expected a number between -10000000 and 10000000, got -1e+39"},
        {R"({"scale": [1, 1]})", "/nodes/0/scale", "got an array of 2"},
        {R"({"layer": 32})", "/nodes/0/layer", "expected a layer number from 0 to 31, got 32"},
        {R"({"layer": -1})", "/nodes/0/layer", "from 0 to 31, got -1"},
        {R"({"layer": 1.5})", "/nodes/0/layer", "from 0 to 31, got 1.5"},
        {R"({"layer": 99999999999999999999})", "/nodes/0/layer", "from 0 to 31, got 1e+20"},
        {R"({"layer": "2"})", "/nodes/0/layer", "from 0 to 31, got a string"},
        {R"({"colour": "red"})", "/nodes/0/colour", "unknown node key (expected name, tag, active, position"},
        {R"({"template": 3})", "/nodes/0/template", "expected a template name, got an integer"},
        {R"({"children": {}})", "/nodes/0/children", "expected an array of nodes, got an object"},
        {R"({"children": ["A"]})", "/nodes/0/children/0", "expected a node object, got a string"},
        {R"({"children": [{"name": "A", "size": 1}]})", "/nodes/0/children/0/size", "unknown node key"},
        // Components.
        {R"({"components": {}})", "/nodes/0/components", "expected an array of components, got an object"},
        {R"({"components": [3]})", "/nodes/0/components/0",
         "expected a component object {\"type\": ...}, got an integer"},
        {R"({"components": [{}]})", "/nodes/0/components/0/type", "missing the component's \"type\""},
        {R"({"components": [{"type": 7}]})", "/nodes/0/components/0/type",
         "expected the component's type name, got an integer"},
        {R"({"components": [{"type": "Rigidbody"}]})", "/nodes/0/components/0/type",
         "unknown component type 'Rigidbody' (known: PathFollower, ScaleTween, MeshRenderer"},
        {R"({"components": [{"type": "Camera", "fov": 50}]})", "/nodes/0/components/0/fov",
         "unknown field of Camera (known: fieldOfView, nearPlane, farPlane, minHorizontalFieldOfView)"},
        {R"({"components": [{"type": "ScaleTween", "speed": 1}]})", "/nodes/0/components/0/speed",
         "unknown field of ScaleTween (it has none)"},
        {R"({"components": [{"type": "Camera"}, {"type": "Camera"}]})", "/nodes/0/components/1/type",
         "a second Camera on this node"},
        // A second entry would have reused the first one's list of three for its list of one.
        {R"({"components": [{"type": "Probe", "targets": ["/Path", "/Path", "/Path"]},
                            {"type": "Probe", "targets": ["/Path"]}]})",
         "/nodes/0/components/1/type", "a second Probe on this node (give each component type once)"},
        // Every field kind.
        {R"({"components": [{"type": "Probe", "flag": 1}]})", "/nodes/0/components/0/flag",
         "expected true or false, got an integer"},
        {R"({"components": [{"type": "Probe", "count": 1.5}]})", "/nodes/0/components/0/count",
         "expected an integer from -2147483648 to 2147483647, got 1.5"},
        {R"({"components": [{"type": "Probe", "count": "3"}]})", "/nodes/0/components/0/count",
         "2147483647, got a string"},
        {R"({"components": [{"type": "Probe", "count": 2147483648}]})", "/nodes/0/components/0/count",
         "2147483647, got 2147483648"},
        {R"({"components": [{"type": "Probe", "count": -2147483649}]})", "/nodes/0/components/0/count",
         "2147483647, got -2147483649"},
        {R"({"components": [{"type": "Probe", "count": 18446744073709551616}]})",
         "/nodes/0/components/0/count", "got 1.84467e+19"},
        {R"({"components": [{"type": "Probe", "speed": "fast"}]})", "/nodes/0/components/0/speed",
         "expected a number between -10000000 and 10000000, got a string"},
        {R"({"components": [{"type": "Probe", "speed": -1e39}]})", "/nodes/0/components/0/speed",
         "got -1e+39"},
        {R"({"components": [{"type": "Probe", "speed": null}]})", "/nodes/0/components/0/speed", "got null"},
        {R"({"components": [{"type": "Probe", "label": 5}]})", "/nodes/0/components/0/label",
         "expected a string, got an integer"},
        {R"({"components": [{"type": "Probe", "mode": "angry"}]})", "/nodes/0/components/0/mode",
         "'angry' is not one of: calm, busy"},
        {R"({"components": [{"type": "Probe", "mode": 1}]})", "/nodes/0/components/0/mode",
         "expected one of: calm, busy; got an integer"},
        {R"({"components": [{"type": "Probe", "offset": [1, 2]}]})", "/nodes/0/components/0/offset",
         "expected an array of 3 numbers [x, y, z], got an array of 2"},
        {R"({"components": [{"type": "Probe", "offset": {"x": 1}}]})", "/nodes/0/components/0/offset",
         "got an object"},
        {R"({"components": [{"type": "Probe", "offset": [1, null, 2]}]})", "/nodes/0/components/0/offset/1",
         "got null"},
        {R"({"components": [{"type": "Probe", "offset": [1, 2, 1e30]}]})", "/nodes/0/components/0/offset/2",
         "got 1e+30"},
        {R"({"components": [{"type": "Probe", "tint": "#12345"}]})", "/nodes/0/components/0/tint",
         "expected a colour \"#rrggbb\", \"#rrggbbaa\" or [r, g, b] / [r, g, b, a] from 0 to 1, got "
         "\"#12345\""},
        {R"({"components": [{"type": "Probe", "tint": "#ggffee"}]})", "/nodes/0/components/0/tint",
         "got \"#ggffee\""},
        {R"({"components": [{"type": "Probe", "tint": [1, 2, 0]}]})", "/nodes/0/components/0/tint/1",
         "expected a colour channel from 0 to 1, got 2"},
        {R"({"components": [{"type": "Probe", "tint": [1, "0", 0]}]})", "/nodes/0/components/0/tint/1",
         "got a string"},
        {R"({"components": [{"type": "Probe", "tint": [0.5, 0.5]}]})", "/nodes/0/components/0/tint",
         "got an array of 2"},
        {R"({"components": [{"type": "Probe", "tint": 7}]})", "/nodes/0/components/0/tint", "got an integer"},
        {R"({"components": [{"type": "Probe", "target": 5}]})", "/nodes/0/components/0/target",
         "expected a node path (\"/Root/Child\", \"Child\", \"../Sibling\") or null, got an integer"},
        {R"({"components": [{"type": "Probe", "target": ""}]})", "/nodes/0/components/0/target",
         "got an empty string"},
        {R"({"components": [{"type": "Probe", "targets": "/Path"}]})", "/nodes/0/components/0/targets",
         "expected an array of node paths, got a string"},
        {R"({"components": [{"type": "Probe", "targets": ["/Path", 2]}]})", "/nodes/0/components/0/targets/1",
         "expected a node path, got an integer"},
        {R"({"components": [{"type": "Probe", "spawn": 4}]})", "/nodes/0/components/0/spawn",
         "expected a template name or null, got an integer"},
        {R"({"components": [{"type": "Probe", "spawn": "Nope"}]})", "/nodes/0/components/0/spawn",
         "no template 'Nope'"},
        // Placing along the path.
        {R"({"place": 3})", "/nodes/0/place",
         "expected an object {\"path\", \"distance\", \"lateral\", \"height\"}, got an integer"},
        {R"({"place": {"lateral": 1}})", "/nodes/0/place", "missing \"distance\" along the path"},
        {R"({"place": {"distance": 1, "side": 1}})", "/nodes/0/place/side",
         "unknown key (expected path, distance, lateral or height)"},
        {R"({"place": {"distance": 1}, "position": [0, 0, 0]})", "/nodes/0/position",
         "a placed node takes its position from \"place\""},
        {R"({"place": {"distance": 1, "path": 3}})", "/nodes/0/place/path",
         "expected a node path, got an integer"},
        {R"({"place": {"distance": "far"}})", "/nodes/0/place/distance", "expected a number between"},
        {R"({"place": {"distance": 1, "path": "/Nowhere"}})", "/nodes/0/place/path",
         "no node at path '/Nowhere' (from the file's top)"},
    };
    for (const BadValue& c : cases) {
        SCOPED_TRACE(c.node);
        // By the time a fault is found some nodes may have been staged, the path among them. The
        // equal count afterwards shows that they were all freed again.
        const std::size_t before = scene.liveNodeCount();
        EXPECT_FALSE(load(sceneWith(c.node)));
        expectProblem(c.pointer, c.says);
        // Exactly one problem: a fault must not bring follow-up reports that hide the real cause.
        EXPECT_EQ(problems.size(), 1u) << describe(problems);
        EXPECT_EQ(scene.liveNodeCount(), before);
    }
}

// Covers text that is not valid JSON, and valid JSON that is not a scene. For the first, the
// pointer names the value the parser had reached: an array cut off after "[1, 2" is reported at
// "/nodes/0/position/2", the element it was about to read or finish.
TEST_F(SceneLoaderTest, BadFilesAreReportedWithThePlaceTheyBreak) {
    // Here the first column holds the whole file and not one node. 1e400 is too large for a
    // double, so the message quotes the digits as written. In the last case the key "a/b~" is
    // escaped for the pointer, "/" as "~1" and "~" as "~0".
    const BadValue cases[] = {
        {"", "", "malformed JSON: parse error at line 1, column 1"},
        {R"({"nodes": [{"name": "A", "position": [1, 2)", "/nodes/0/position/2",
         "malformed JSON: parse error at line 1"},
        {R"({"nodes": [{"name": "A"}, {"name": )", "/nodes/1/name", "unexpected end of input"},
        {"{\"nodes\": []}\n}", "", "malformed JSON: parse error at line 2, column 1"},
        {R"({"nodes": []} trailing)", "", "expected end of input"},
        {R"({"nodes": [{"name": "A"]})", "/nodes/0/name", "malformed JSON"},
        {"{\"nodes\": [{\"name\": \"\xff\"}]}", "/nodes/0/name", "ill-formed UTF-8"},
        {R"({"nodes": [{"position": [0, 1e400, 0]}]})", "/nodes/0/position/1",
         "expected a number between -10000000 and 10000000, got 1e400"},
        {R"({"nodes": [{"name": "A", "name": "B"}]})", "/nodes/0/name", "key given twice in one object"},
        {"[]", "", "expected an object with \"nodes\", got an array"},
        {"{}", "/nodes", "missing: a scene file lists its nodes under \"nodes\""},
        {R"({"nodes": {}})", "/nodes", "expected an array of nodes, got an object"},
        {R"({"nodes": [], "level": 1})", "/level",
         "unknown key (expected \"nodes\", \"name\" or \"comment\")"},
        {R"({"nodes": [], "name": 1})", "/name", "expected the scene's name as a string, got an integer"},
        {R"({"nodes": [], "a/b~": 1})", "/a~1b~0", "unknown key"},
    };
    for (const BadValue& c : cases) {
        SCOPED_TRACE(c.node);
        EXPECT_FALSE(load(c.node));
        expectProblem(c.pointer, c.says);
        EXPECT_EQ(problems.size(), 1u) << describe(problems);
        // No case here loads, so the scene stays empty from the first to the last.
        EXPECT_EQ(scene.liveNodeCount(), 0u);
    }
}

// The good counterpart of the table of wrong values. It uses limits that still belong to the
// range: the smallest 32-bit int for the count, and -10000000 for the speed.
TEST_F(SceneLoaderTest, EveryFieldKindTakesItsValues) {
    ASSERT_TRUE(
        load(sceneWith(R"({"name": "P", "components": [{"type": "Probe", "flag": true, "count": -2147483648,
        "speed": -1e7, "label": "hi", "mode": "busy", "offset": [1, -2, 3.5], "tint": "#ff800080",
        "target": "/Path", "targets": ["/Path", "/P"], "spawn": null}]})")))
        << describe(problems);
    const Probe* p = root("P")->getComponent<Probe>();
    ASSERT_NE(p, nullptr);
    EXPECT_TRUE(p->flag);
    EXPECT_EQ(p->count, -2147483648);
    EXPECT_FLOAT_EQ(p->speed, -1e7f);
    EXPECT_EQ(p->label, "hi");
    EXPECT_EQ(p->mode, "busy");
    EXPECT_EQ(p->offset, glm::vec3(1, -2, 3.5f));
    // "#ff800080" is read in pairs as red ff, green 80, blue 00 and alpha 80. Each pair is divided
    // by 255, and hexadecimal 80 is 128.
    EXPECT_FLOAT_EQ(p->tint.x, 1.0f);
    EXPECT_FLOAT_EQ(p->tint.y, 128.0f / 255.0f);
    EXPECT_FLOAT_EQ(p->tint.z, 0.0f);
    EXPECT_FLOAT_EQ(p->tint.w, 128.0f / 255.0f);
    // The path node comes after this one in the file, so the reference has to be resolved after
    // both are built.
    EXPECT_EQ(p->target.get(), root("Path"));
    ASSERT_EQ(p->targets.size(), 2u);
    EXPECT_EQ(p->targets[1].get(), root("P"));
    // null is accepted for a template field and leaves the reference empty.
    EXPECT_FALSE(p->spawn);

    // Colours without alpha are opaque.
    ASSERT_TRUE(load(sceneWith(R"({"name": "Q", "components": [{"type": "Probe", "tint": [0, 0.5, 1]},
        {"type": "MeshRenderer", "color": "#00FF00"}]})")));
    // The second load has replaced the first scene, so the nodes are looked up afresh; the pointer
    // taken above belongs to a node that is gone.
    EXPECT_EQ(root("Q")->getComponent<Probe>()->tint, glm::vec4(0, 0.5f, 1, 1));
    EXPECT_EQ(root("Q")->getComponent<MeshRenderer>()->color, glm::vec4(0, 1, 0, 1));
}

// A leading "/" starts at the file's top level, anything else at the node that carries the
// component, here C.
TEST_F(SceneLoaderTest, NodePathsResolveFromTheTopOrRelativeToTheComponentsNode) {
    // A(B, C(D)), E; the probe sits on C.
    struct PathCase {
        const char* path;
        const char* target; // nullptr: dangling
    };
    // Empty steps are skipped, so "/A//B/" is B, and "." stays where it is. A plain name is looked
    // up among C's children: "D" is found, while "B" is a sibling and needs "../B". "../.." climbs
    // from C over A to the top level, which is not a node itself and so dangles, yet "../../E"
    // finds the top-level E from there. One more ".." leads above the top and fails.
    const PathCase cases[] = {
        {"/A/B", "B"},      {"/A/C/D", "D"},         {"/E", "E"},       {"D", "D"},      {"../B", "B"},
        {".", "C"},         {"../../E", "E"},        {"./D/..", "C"},   {"/A//B/", "B"}, {"/A/X", nullptr},
        {"/X", nullptr},    {"X", nullptr},          {"../X", nullptr}, {"B", nullptr},  {"/", nullptr},
        {"../..", nullptr}, {"../../../E", nullptr}, {"/A/B/..", "A"},  {"/B", nullptr},
    };
    for (const PathCase& c : cases) {
        SCOPED_TRACE(c.path);
        const std::string text = std::string(R"({"nodes": [{"name": "A", "children": [{"name": "B"},
            {"name": "C", "components": [{"type": "Probe", "target": ")") +
                                 c.path + R"("}],
             "children": [{"name": "D"}]}]}, {"name": "E"}]})";
        const bool loaded = load(text);
        if (!c.target) {
            EXPECT_FALSE(loaded);
            // A is the first node and C its second child, which makes the pointer
            // "/nodes/0/children/1".
            expectProblem("/nodes/0/children/1/components/0/target",
                          std::string("no node at path '") + c.path + "'");
            continue;
        }
        ASSERT_TRUE(loaded) << describe(problems);
        const Node* target = root("A")->findChild("C")->getComponent<Probe>()->target.get();
        ASSERT_NE(target, nullptr);
        EXPECT_EQ(target->name(), c.target);
    }
    // For a relative path the message also names the node it started from, since the same text can
    // mean different nodes.
    EXPECT_FALSE(load(R"({"nodes": [{"name": "A", "components": [{"type": "Probe", "target": "Kid"}]}]})"));
    expectProblem("/nodes/0/components/0/target", "no node at path 'Kid' (relative to 'A')");
}

// Two things are checked together: the order of waking, and that everything a component may look
// up while waking is already there.
TEST_F(SceneLoaderTest, ComponentsAwakeInFileOrderOnceTheWholeSceneIsBuilt) {
    // One and Two both point at nodes that come later in the file, and the follower's path is
    // defined after it. A loader that woke each node as soon as it was read would find none of
    // them.
    ASSERT_TRUE(load(R"({"nodes": [
        {"name": "One", "components": [{"type": "Probe", "label": "one", "target": "/Later/Start"}],
         "children": [{"name": "Two",
                       "components": [{"type": "Probe", "label": "two", "target": "../../Three"}]}]},
        {"name": "Three", "components": [{"type": "Probe", "label": "three"}]},
        {"name": "Runner", "components": [{"type": "PathFollower", "path": "/Later"}]},
        {"name": "Later", "position": [10, 0, 0],
         "children": [{"name": "Start", "position": [0, 0, 5]}, {"name": "End", "position": [0, 0, 20]}]}
    ]})"))
        << describe(problems);
    // The order is a parent, then its children, then the next top-level node. Start is shown at
    // 10,0,5 because its own 0,0,5 is added to Later's 10,0,0; Three has no target, so its entry
    // is the label alone.
    EXPECT_EQ(log, (std::vector<std::string>{"one->Start@10,0,5", "two->Three@0,0,0", "three"}));
    // The position is that of the path's first point, Start, and was taken on without running a
    // frame.
    EXPECT_EQ(root("Runner")->worldPosition(), glm::vec3(10, 0, 5))
        << "the follower found the later path at awake";
}

TEST_F(SceneLoaderTest, PlaceSetsPositionAndFacingAlongThePath) {
    ASSERT_TRUE(load(R"({"nodes": [
        {"name": "Path", "children": [{"position": [0, 0, 0]}, {"position": [0, 0, 100]}]},
        {"name": "Side",
         "children": [{"name": "Turn", "position": [0, 0, 0]}, {"name": "Far", "position": [50, 0, 0]}]},
        {"name": "A", "place": {"distance": 30, "lateral": 2, "height": 1}},
        {"name": "Group", "position": [7, 7, 7],
         "children": [{"name": "B", "place": {"distance": 10, "path": "/Side"}}]},
        {"name": "C", "rotation": [0, 90, 0], "place": {"distance": 0, "path": "../Path"}}
    ]})"))
        << describe(problems);
    // The path runs along +Z, so the distance of 30 becomes z, the lateral 2 becomes +x and the
    // height 1 becomes y.
    const glm::vec3 a = root("A")->worldPosition();
    EXPECT_NEAR(a.x, 2.0f, 1e-3f);
    EXPECT_NEAR(a.y, 1.0f, 1e-3f);
    EXPECT_NEAR(a.z, 30.0f, 1e-3f);
    // Distances give world positions: 10 along the path that runs to +X is (10, 0, 0), although
    // the parent stands at (7, 7, 7). The loader has to take the parent's transform out again when
    // it sets the local position.
    const glm::vec3 b = root("Group")->findChild("B")->worldPosition();
    EXPECT_NEAR(b.x, 10.0f, 1e-3f);
    EXPECT_NEAR(b.y, 0.0f, 1e-3f);
    EXPECT_NEAR(b.z, 0.0f, 1e-3f);
    const glm::vec3 bForward = root("Group")->findChild("B")->forward();
    EXPECT_NEAR(bForward.x, 1.0f, 1e-3f) << "faces along the path (+X)";
    // The node's own rotation is applied on top of the path's facing and does not replace it.
    const glm::vec3 cForward = root("C")->forward();
    EXPECT_NEAR(cForward.x, 1.0f, 1e-3f) << "its own rotation turns it from the path's facing (+Z) to +X";

    struct BadPath {
        const char* points;
        const char* says;
    };
    // A path needs two children at different places. The last case has two children, but they
    // share one point, so no direction can be derived from them.
    const BadPath bad[] = {
        {"", "'Path' has 0 children"},
        {R"({"position": [0, 0, 0]})", "'Path' has 1 child"},
        {R"({"position": [0, 0, 5]}, {"position": [0, 0, 5]})", "at least two points"},
    };
    for (const BadPath& c : bad) {
        SCOPED_TRACE(c.points);
        EXPECT_FALSE(load(std::string(R"({"nodes": [{"name": "Path", "children": [)") + c.points +
                          R"(]}, {"name": "A", "place": {"distance": 3}}]})"));
        // The problem is reported where the path is used, at the placed node, and not at the path
        // node itself.
        expectProblem("/nodes/1/place", c.says);
    }
    // The scene never wrote the path "/Path", so the message says that it is the default;
    // otherwise the author would search the file for it in vain.
    EXPECT_FALSE(load(R"({"nodes": [{"name": "A", "place": {"distance": 3}}]})"));
    expectProblem("/nodes/0/place", "no node at path '/Path' (from the file's top) (the default \"path\")");
}

// Shows the two scopes of a path: one written in a template is resolved inside each copy, with "/"
// as the copy's root, while one written in an override is resolved in the scene file.
TEST_F(SceneLoaderTest, TemplateCopiesTakeOverridesAndPointIntoThemselves) {
    writeTemplate("Crate", R"({"scale": 2,
        "components": [{"type": "Probe", "label": "crate", "target": "/Lid", "targets": ["Lid", "/Lid/Knob"]},
                       {"type": "MeshRenderer", "mesh": "Sphere", "color": "#ff0000"}],
        "children": [{"name": "Lid", "position": [0, 1, 0],
                      "components": [{"type": "Probe", "label": "lid", "target": ".."}],
                      "children": [{"name": "Knob"}]}]})");
    // The first copy changes nothing, the second changes plain settings and component fields, and
    // the third replaces the references and adds a child.
    ASSERT_TRUE(load(R"({"nodes": [
        {"template": "Crate"},
        {"template": "Crate", "name": "Second", "position": [5, 0, 0], "tag": "Box",
         "components": [{"type": "Probe", "label": "second"}, {"type": "MeshRenderer", "color": [0, 1, 0]}]},
        {"template": "Crate", "name": "Third",
         "components": [{"type": "Probe", "target": "/First", "targets": ["Extra"]}],
         "children": [{"name": "Extra"}]},
        {"name": "First"}
    ]})"))
        << describe(problems);
    // Neither the template's text nor this use of it gives a name, so the copy is called after the
    // template.
    Node* first = root("Crate");
    Node* second = root("Second");
    Node* third = root("Third");
    ASSERT_TRUE(first && second && third);
    for (Node* copy : {first, second, third}) {
        SCOPED_TRACE(copy->name());
        EXPECT_EQ(copy->localScale(), glm::vec3(2.0f)) << "the template's own settings come along";
        Node* lid = copy->findChild("Lid");
        ASSERT_NE(lid, nullptr);
        EXPECT_EQ(lid->getComponent<Probe>()->target.get(), copy) << "'..' inside the template is this copy";
        EXPECT_EQ(copy->getComponent<MeshRenderer>()->mesh, "Sphere");
        // Overrides are matched to the template's components by type. The second copy lists both
        // types and the third one of them, and each still ends up with two components.
        EXPECT_EQ(copy->componentCount(), 2u) << "an override changes the template's component, adds none";
    }
    // The third copy is left out because its override points both fields elsewhere.
    for (Node* copy : {first, second}) {
        const Probe* p = copy->getComponent<Probe>();
        EXPECT_EQ(p->target.get(), copy->findChild("Lid")) << copy->name() << " points into itself";
        ASSERT_EQ(p->targets.size(), 2u);
        EXPECT_EQ(p->targets[1].get(), copy->findChild("Lid")->findChild("Knob"));
    }
    EXPECT_EQ(first->getComponent<Probe>()->label, "crate");
    EXPECT_EQ(first->getComponent<MeshRenderer>()->color, glm::vec4(1, 0, 0, 1));
    EXPECT_EQ(second->getComponent<Probe>()->label, "second");
    EXPECT_EQ(second->getComponent<MeshRenderer>()->color, glm::vec4(0, 1, 0, 1));
    EXPECT_EQ(second->localPosition(), glm::vec3(5, 0, 0));
    EXPECT_EQ(second->tag(), "Box");
    const Probe* p3 = third->getComponent<Probe>();
    EXPECT_EQ(p3->target.get(), root("First")) << "an override's path is read in the scene file";
    // A list given in an override replaces the template's list as a whole: two entries become one,
    // they are not joined.
    ASSERT_EQ(p3->targets.size(), 1u);
    EXPECT_EQ(p3->targets[0].get(), third->findChild("Extra"));
    // Lid from the template and Extra from the scene.
    EXPECT_EQ(third->childCount(), 2u) << "children given on a copy are added to the template's";

    EXPECT_FALSE(load(R"({"nodes": [{"template": "Crate",
        "components": [{"type": "Probe", "targets": ["Lid"]}, {"type": "Probe", "label": "again"}]}]})"));
    // The first entry overrides the template's Probe, which is allowed. The second names the same
    // type again, and is refused as it would be on a plain node.
    expectProblem("/nodes/0/components/1/type", "a second Probe on this node");
}

TEST_F(SceneLoaderTest, ChangesToAPrototypeShowInLaterCopiesOnly) {
    writeTemplate("Crate",
                  R"({"scale": 2, "components": [{"type": "Probe", "target": "/Lid"}],
            "children": [{"name": "Lid"}]})");
    ASSERT_TRUE(load(R"({"nodes": [{"name": "Spawner", "components": [{"type": "Probe", "spawn": "Crate"}]},
                                   {"template": "Crate", "name": "Early"}]})"))
        << describe(problems);
    // The reference leads to the prototype, the hidden node that copies are made from. It is not
    // among the scene's roots.
    const TemplateRef templ = root("Spawner")->getComponent<Probe>()->spawn;
    ASSERT_TRUE(templ);
    EXPECT_TRUE(templ.get()->isPrototype());
    EXPECT_EQ(std::find(scene.roots().begin(), scene.roots().end(), templ.get()), scene.roots().end());
    // Copies are made from the prototype's current state: those spawned from now on have a scale
    // of 3, while Early was copied during the load and keeps 2.
    templ.get()->setLocalScale(glm::vec3(3.0f));
    Node* a = scene.spawn(templ, glm::vec3(1, 0, 0), glm::quat(1, 0, 0, 0));
    Node* b = scene.spawn(templ, glm::vec3(2, 0, 0), glm::quat(1, 0, 0, 0));
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->localScale(), glm::vec3(3.0f));
    EXPECT_EQ(root("Early")->localScale(), glm::vec3(2.0f));
    // The template's "/Lid" must lead to each copy's own Lid, and not to the prototype's or to
    // that of another copy.
    EXPECT_EQ(a->getComponent<Probe>()->target.get(), a->findChild("Lid"));
    EXPECT_EQ(b->getComponent<Probe>()->target.get(), b->findChild("Lid")) << "two copies do not share";
}

TEST_F(SceneLoaderTest, TemplateNamesCannotReachOutsideTheTemplateFolder) {
    // It has to be loadable: were the name "../x" used as a path, the load would succeed and the
    // test would notice. With no such file, a missing template would look much like a refused
    // name.
    writeFile(dir / "x.json", R"({"name": "Outside"})"); // a valid node one folder up
    writeTemplate("a", R"({"name": "Inside"})");
    // The names hold path separators, dots or percent signs, or nothing at all. The one with four
    // backslashes reaches JSON as two, which JSON reads as a single one. "a/b" is refused for its
    // separator before any file is looked for.
    for (const char* name : {"../x", "a/b", "/etc/passwd", "..", "a.b", "", "a\\\\b", "%2e%2e"}) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(load(sceneWith(std::string(R"({"template": ")") + name + "\"}")));
        expectProblem("/nodes/0/template", "is not a template name");
        // A template can be named in two places, by a node and by a component's field, and both
        // must apply the same rule.
        EXPECT_FALSE(
            load(sceneWith(std::string(R"({"components": [{"type": "Probe", "spawn": ")") + name + "\"}]}")));
        expectProblem("/nodes/0/components/0/spawn", "is not a template name");
    }
    // Asks by name without any JSON around it, so the rule must hold in the loader's own lookup
    // too.
    std::vector<LoadProblem> direct;
    EXPECT_FALSE(loader.templateNamed(scene, "../x", direct));
    ASSERT_EQ(direct.size(), 1u);
    EXPECT_NE(direct[0].message.find("'../x' is not a template name"), std::string::npos);
}

// A and B form a cycle through two kinds of use: A has a child made from B, and B has a component
// field that names A. A field has to count as a use, because the template it names is loaded as
// well.
TEST_F(SceneLoaderTest, MissingBrokenAndCyclicTemplatesAreRefused) {
    writeTemplate("A", R"({"children": [{"template": "B"}]})");
    writeTemplate("B", R"({"components": [{"type": "Probe", "spawn": "A"}]})");
    writeTemplate("Self", R"({"template": "Self"})");
    writeTemplate("Broken", R"({"components": [{"type": "Probe", "speed": "x"}]})");
    const std::string templates = (dir / "templates").string() + "/";

    // The message contains the full path that was tried, which tells a misspelt name from a file
    // in the wrong folder.
    EXPECT_FALSE(load(sceneWith(R"({"template": "Missing"})")));
    expectProblem("/nodes/0/template",
                  "no template 'Missing' (" + templates + "Missing.json: cannot open the file)");

    // One cause is reported at every level it passes through: the cycle itself in B.json, then the
    // failed use of B in A.json, then the failed use of A in the scene.
    EXPECT_FALSE(load(sceneWith(R"({"template": "A"})")));
    expectProblem("/components/0/spawn", "template cycle: A -> B -> A", templates + "B.json");
    expectProblem("/children/0/template", "template 'B' could not be loaded", templates + "A.json");
    expectProblem("/nodes/0/template", "template 'A' could not be loaded");

    EXPECT_FALSE(load(sceneWith(R"({"template": "Self"})")));
    expectProblem("/template", "template cycle: Self -> Self", templates + "Self.json");

    // A broken template used twice is reported once, with each use pointing at it.
    EXPECT_FALSE(load(R"({"nodes": [{"template": "Broken"}, {"template": "Broken"}]})"));
    expectProblem("/components/0/speed", "expected a number between", templates + "Broken.json");
    expectProblem("/nodes/0/template", "template 'Broken' could not be loaded");
    expectProblem("/nodes/1/template", "template 'Broken' could not be loaded");
    // One problem in the template file and one for each of its two uses.
    EXPECT_EQ(problems.size(), 3u) << describe(problems);
    EXPECT_EQ(scene.liveNodeCount(), 0u);
}

// A good scene is loaded and kept running while a row of bad files is loaded over it; afterwards
// its nodes, components and templates must be untouched.
TEST_F(SceneLoaderTest, AFailedLoadLeavesTheRunningSceneAsItWas) {
    writeTemplate("Crate",
                  R"({"components": [{"type": "Probe", "label": "crate"}], "children": [{"name": "Lid"}]})");
    writeTemplate("Broken", R"({"children": [{"name": "Lid", "bogus": 1}]})");
    writeTemplate("Outer", R"({"children": [{"template": "Crate"}, {"template": "Broken"}]})");
    writeTemplate("Deep", chain(20, ""));
    const fs::path good = dir / "good.json";
    writeFile(
        good,
        R"({"nodes": [{"name": "Keep", "components": [{"type": "Probe", "label": "keep", "spawn": "Crate"}]},
                                  {"template": "Crate", "name": "Copy"}]})");
    ASSERT_TRUE(loader.load(scene, good, problems)) << describe(problems);
    // The Probe has already woken, so from here on the log can receive nothing but its being
    // disabled. That makes an empty log proof that no failed load began to replace the scene.
    root("Keep")->getComponent<Probe>()->log = &log;
    const std::size_t nodes = scene.liveNodeCount();
    const std::vector<Node*> roots = scene.roots();

    // The cases fail at different depths of the work: at once, after a template copy was made,
    // inside a template or one nested in another, when placing without a path, in a later
    // component after a template was resolved, in the JSON itself, and at the nesting limit, where
    // 14 + 20 - 1 = 33 levels are one too many.
    const std::vector<std::string> failures = {
        R"({"nodes": [{"name": 5}]})",
        R"({"nodes": [{"template": "Crate"},
                      {"name": "C", "components": [{"type": "Probe", "target": "/A/X"}]}]})",
        R"({"nodes": [{"template": "Crate"}, {"template": "Broken"}]})",
        R"({"nodes": [{"template": "Outer"}]})",
        R"({"nodes": [{"template": "Crate"}, {"template": "Crate"},
                      {"name": "P", "place": {"distance": 1}}]})",
        R"({"nodes": [{"components": [{"type": "Probe", "spawn": "Crate"},
                                      {"type": "Camera", "fieldOfView": []}]}]})",
        R"({"nodes": [{"template": "Crate"}, )",
        "{\"nodes\": [" + chain(14, R"("template": "Deep")") + "]}",
    };
    for (const std::string& text : failures) {
        SCOPED_TRACE(text);
        const fs::path bad = dir / "bad.json";
        writeFile(bad, text);
        problems.clear();
        EXPECT_FALSE(loader.load(scene, bad, problems));
        EXPECT_FALSE(problems.empty());
        EXPECT_EQ(scene.liveNodeCount(), nodes);
        // Compares the pointers in order, so roots that were rebuilt with the same names would not
        // pass.
        EXPECT_EQ(scene.roots(), roots);
        EXPECT_TRUE(log.empty()) << "nothing of the running scene was disabled";
        EXPECT_TRUE(root("Keep")->getComponent<Probe>()->enabledInHierarchy());
        EXPECT_TRUE(root("Keep")->getComponent<Probe>()->spawn) << "the running scene keeps its templates";
    }
    // The same loader still loads, and replaces the scene whole.
    problems.clear();
    ASSERT_TRUE(loader.load(scene, good, problems)) << describe(problems);
    // One entry, from the old Keep. The new Keep has no log, because the loader staged and
    // committed it in one call.
    EXPECT_EQ(log, std::vector<std::string>{"disable keep"});
    EXPECT_EQ(scene.liveNodeCount(), nodes);
}

TEST_F(SceneLoaderTest, FilesEditedBetweenLoadsAreReadAfresh) {
    // Parsed files are kept between loads; each edit below keeps the file's size and lands within the
    // same clock tick, so only the text itself can tell.
    const fs::path level = dir / "level.json";
    // Writes both files and loads the scene with the fixture's loader, which is the same object
    // each time; a new loader would have nothing remembered to go wrong.
    auto loadLevel = [&](const std::string& templateText, const std::string& label) {
        writeTemplate("Crate", templateText);
        writeFile(level, R"({"nodes": [{"template": "Crate", "name": ")" + label + R"("}]})");
        problems.clear();
        return loader.load(scene, level, problems);
    };
    // Returns a marker text when the node is missing, so that a failed load shows up as a wrong
    // label and not as a null access.
    auto crateLabel = [&](const std::string& name) {
        Node* r = root(name);
        return r ? r->getComponent<Probe>()->label : std::string("(no node)");
    };
    ASSERT_TRUE(loadLevel(R"({"components": [{"type": "Probe", "label": "aaa"}]})", "One"));
    EXPECT_EQ(crateLabel("One"), "aaa");
    ASSERT_TRUE(loadLevel(R"({"components": [{"type": "Probe", "label": "bbb"}]})", "Two"));
    EXPECT_EQ(crateLabel("Two"), "bbb") << "the template's new text";
    EXPECT_EQ(root("One"), nullptr) << "the scene's new text";

    EXPECT_FALSE(loadLevel(R"({"components": [{"type": "Probe", "label": 123}]})", "Bad"));
    expectProblem("/components/0/label", "expected a string", (dir / "templates" / "Crate.json").string());
    EXPECT_EQ(crateLabel("Two"), "bbb") << "the failed load left the scene as it was";
    // Nothing is changed on disk in between: the text seen last is the broken one, and seeing it
    // again must not count as unchanged and therefore good.
    EXPECT_FALSE(loadLevel(R"({"components": [{"type": "Probe", "label": 123}]})", "Bad"))
        << "a broken file is reported again, not remembered as good";
    EXPECT_FALSE(problems.empty());

    ASSERT_TRUE(loadLevel(R"({"components": [{"type": "Probe", "label": "ccc"}]})", "Two"));
    EXPECT_EQ(crateLabel("Two"), "ccc");
    // The template was loaded successfully just before, so its parsed text could still be at hand;
    // the load has to notice that the file is gone.
    fs::remove(dir / "templates" / "Crate.json");
    problems.clear();
    EXPECT_FALSE(loader.load(scene, level, problems))
        << "a removed template is missed, not served from memory";
}

// Prototypes are told apart by their address: the same pointer means the template was kept,
// another one that it was built again.
TEST_F(SceneLoaderTest, TemplatesAreKeptAcrossLoadsUntilAFileTheyAreMadeOfChanges) {
    writeTemplate("Lid", R"({"components": [{"type": "Probe", "label": "lid-1"}]})");
    writeTemplate("Crate", R"({"children": [{"template": "Lid"}]})");
    writeTemplate("Plank", R"({"components": [{"type": "Probe", "label": "plank"}]})");
    const fs::path level = dir / "level.json";
    writeFile(level,
              R"({"nodes": [{"template": "Crate", "name": "C"}, {"template": "Plank", "name": "P"}]})");
    auto reload = [&] {
        problems.clear();
        EXPECT_TRUE(loader.load(scene, level, problems)) << describe(problems);
    };
    // Asks the loader by name, which is how a test reaches a prototype that no scene node refers
    // to.
    auto prototype = [&](const char* name) { return loader.templateNamed(scene, name, problems).get(); };
    reload();
    const Node* crate = prototype("Crate");
    const Node* plank = prototype("Plank");
    // Taken after the first load, with the templates in place, as the figure that every later load
    // of this scene must return to.
    const std::size_t nodes = scene.liveNodeCount();
    for (int i = 0; i < 3; ++i)
        reload();
    EXPECT_EQ(prototype("Crate"), crate) << "an unchanged template is not built again";
    EXPECT_EQ(scene.liveNodeCount(), nodes) << "reloading leaves nothing behind";

    // A change to a template used inside another rebuilds both; the one not made of it stays.
    writeTemplate("Lid", R"({"components": [{"type": "Probe", "label": "lid-2"}]})");
    reload();
    // The old pointer is compared but not followed, since the prototype it belonged to has been
    // freed. Crate's own file did not change; it is rebuilt because it contains Lid.
    EXPECT_NE(prototype("Crate"), crate);
    EXPECT_EQ(prototype("Plank"), plank);
    EXPECT_EQ(root("C")->child(0)->getComponent<Probe>()->label, "lid-2");
    EXPECT_EQ(scene.liveNodeCount(), nodes) << "the outdated prototypes are freed";

    // A failed load keeps the running scene's templates usable.
    const fs::path broken = dir / "broken.json";
    // The first node uses the template and the second one fails, so the load breaks off after
    // Crate was already in use.
    writeFile(broken, R"({"nodes": [{"template": "Crate"}, {"name": 5}]})");
    problems.clear();
    EXPECT_FALSE(loader.load(scene, broken, problems));
    ASSERT_NE(prototype("Crate"), nullptr);
    EXPECT_EQ(scene.liveNodeCount(), nodes);
    // Spawning a copy and reading its label shows that the prototype is whole, which a pointer
    // other than null would not prove.
    Node* copy =
        scene.spawn(loader.templateNamed(scene, "Crate", problems), {0, 0, 0}, glm::quat(1, 0, 0, 0));
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->child(0)->getComponent<Probe>()->label, "lid-2");
}

// The list of files is what a caller needs to know which changes on disk concern the scene.
TEST_F(SceneLoaderTest, StagedFilesNameTheSceneAndEveryTemplateFileItWasBuiltFrom) {
    writeTemplate("Lid", R"({"components": [{"type": "Probe", "label": "lid"}]})");
    writeTemplate("Crate", R"({"children": [{"template": "Lid"}]})");
    writeTemplate("Plank", R"({"components": [{"type": "Probe", "label": "not used"}]})");
    const fs::path level = dir / "level.json";
    const fs::path templates = dir / "templates";
    writeFile(level, R"({"nodes": [{"template": "Crate"}]})");
    // The scene comes first, then the templates in the order they are met. Crate is opened before
    // the Lid it contains, and Plank is missing as nothing uses it.
    const std::vector<fs::path> built{level, templates / "Crate.json", templates / "Lid.json"};
    auto staged = [&] {
        return std::vector<fs::path>(loader.stagedFiles().begin(), loader.stagedFiles().end());
    };
    // In the second pass nothing has changed and the templates can come from the cache; the list
    // must still name their files.
    for (const char* pass : {"built", "from the cache"}) {
        problems.clear();
        ASSERT_TRUE(loader.load(scene, level, problems)) << describe(problems);
        EXPECT_EQ(staged(), built) << pass;
    }
    // A failed stage lists what it tried, a template file not written yet among them.
    writeFile(level, R"({"nodes": [{"template": "Crate"}, {"template": "Hinge"}]})");
    problems.clear();
    EXPECT_FALSE(loader.load(scene, level, problems));
    // Hinge does not exist, but it is listed after the files that were read, so that a caller
    // watching the list would see it appear.
    std::vector<fs::path> tried = built;
    tried.push_back(templates / "Hinge.json");
    EXPECT_EQ(staged(), tried);
}

TEST_F(SceneLoaderTest, NestingIsBoundedForTextAndForNodesIncludingTemplateCopies) {
    // 65 brackets are one more than the limit. The same text with 64 passes the depth check below
    // and fails later, for being an array and not a scene.
    EXPECT_FALSE(load(std::string(65, '[') + std::string(65, ']')));
    expectProblem("", "nesting deeper than 64 levels (at line 1)");
    EXPECT_FALSE(load("{\"nodes\": [\n" + std::string(200000, '{')));
    expectProblem("", "nesting deeper than 64 levels (at line 2)");
    EXPECT_FALSE(load(std::string(64, '[') + std::string(64, ']')));
    expectProblem("", "expected an object with \"nodes\"");

    // 31 levels of nodes is as deep as a scene's brackets allow; templates can go deeper.
    EXPECT_TRUE(load("{\"nodes\": [" + chain(31, "") + "]}")) << describe(problems);
    writeTemplate("Deep", chain(20, ""));
    // The copy's root is itself the node at level 13, so its 20 levels end at 13 + 20 - 1 = 32,
    // exactly the limit.
    EXPECT_TRUE(load("{\"nodes\": [" + chain(13, R"("template": "Deep")") + "]}")) << describe(problems);
    // Spells the way to level 14: the first node is level 1, and 13 steps into a first child lead
    // to the last.
    std::string pointer = "/nodes/0";
    for (int i = 1; i < 14; ++i)
        pointer += "/children/0";
    EXPECT_FALSE(load("{\"nodes\": [" + chain(14, R"("template": "Deep")") + "]}"));
    expectProblem(pointer + "/template",
                  "nodes nested deeper than 32 levels (template 'Deep' is 20 levels deep, used at level 14)");

    // Inside a template, a deep template counts from the template's root.
    writeTemplate("Deeper", chain(13, R"("template": "Deep")"));
    writeTemplate("TooDeep", chain(14, R"("template": "Deep")"));
    // Deeper is 32 levels deep and used at level 1, so it just fits. TooDeep has 33 levels, fails
    // while it is being built as a template, and is reported in the scene as a template that could
    // not be loaded.
    EXPECT_TRUE(load(sceneWith(R"({"template": "Deeper"})"))) << describe(problems);
    EXPECT_FALSE(load(sceneWith(R"({"template": "TooDeep"})")));
    expectProblem("/nodes/0/template", "template 'TooDeep' could not be loaded");
}

// Checking returns its problems and does not commit anything. A file in the template folder is
// read as a single node, any other as a scene.
TEST_F(SceneLoaderTest, CheckTellsSceneFromTemplateFilesAndChangesNothing) {
    writeTemplate("Crate",
                  R"({"components": [{"type": "Probe", "target": "/Lid"}], "children": [{"name": "Lid"}]})");
    writeTemplate("Bad", R"({"components": [{"type": "Probe", "target": "/Nope"}]})");
    writeFile(dir / "level.json", R"({"nodes": [{"template": "Crate"}]})");
    writeFile(dir / "bad level.json", R"({"nodes": [{"template": "Bad"}]})");
    EXPECT_TRUE(loader.check(scene, dir / "level.json").empty());
    EXPECT_TRUE(loader.check(scene, dir / "templates" / "Crate.json").empty());
    // Stored in the fixture's list because expectProblem searches there.
    problems = loader.check(scene, dir / "templates" / "Bad.json");
    expectProblem("/components/0/target",
                  "no node at path '/Nope' (in a template, '/' is the template's root 'Bad')",
                  (dir / "templates" / "Bad.json").string());
    problems = loader.check(scene, dir / "bad level.json");
    expectProblem("/nodes/0/template", "template 'Bad' could not be loaded",
                  (dir / "bad level.json").string());
    // The content is a good node, but the file's name has a space in it, which a template name may
    // not have. That is a warning and not an error.
    writeTemplate("my crate", R"({"name": "Crate"})");
    problems = loader.check(scene, dir / "templates" / "my crate.json");
    ASSERT_EQ(problems.size(), 1u) << describe(problems);
    EXPECT_TRUE(problems[0].warning) << "it loads, but no scene can name it";
    EXPECT_NE(problems[0].text().find("warning: 'my crate' is not a template name"), std::string::npos);
    problems = loader.check(scene, dir / "missing.json");
    expectProblem("", "cannot open the file", (dir / "missing.json").string());
    problems = loader.check(scene, dir);
    expectProblem("", "not a regular file", dir.string());
    // Covers all the checks above, the successful ones too: none of them left a node or a
    // prototype in the scene.
    EXPECT_EQ(scene.liveNodeCount(), 0u);
}

// The example at the end of docs/scene-format.md, kept as a fixture so that the document cannot rot.
TEST(SceneLoaderExample, TheDocumentedExampleLoadsCleanly) {
    ComponentRegistry registry;
    // The example uses the game's own components as well as the platform's, so the full set is
    // registered here in place of the fixture's.
    registerAllComponents(registry);
    Engine engine;
    registry.install(engine.scene());
    SceneLoader loader(registry, fs::path(HR_FIXTURES) / "templates");
    std::vector<LoadProblem> problems;
    ASSERT_TRUE(loader.load(engine.scene(), fs::path(HR_FIXTURES) / "example-scene.json", problems))
        << describe(problems);
    EXPECT_TRUE(problems.empty()) << describe(problems);
    // Half a second at 60 frames per second, enough for the runner to get more than 1 along the
    // path.
    for (int i = 0; i < 30; ++i)
        engine.frame(1.0 / 60.0);
    const Node* runner = engine.scene().findWithTag("Player");
    ASSERT_NE(runner, nullptr);
    EXPECT_GT(runner->worldPosition().z, 1.0f) << "the runner moves along the path";
    EXPECT_TRUE(loader.check(engine.scene(), fs::path(HR_FIXTURES) / "example-scene.json").empty());
    for (const auto& entry : fs::directory_iterator(fs::path(HR_FIXTURES) / "templates"))
        EXPECT_TRUE(loader.check(engine.scene(), entry.path()).empty()) << entry.path();

    // The document shows the fixture as its last JSON block.
    const std::string doc = readFile(fs::path(HR_SOURCE_DIR) / "docs" / "scene-format.md");
    // Searches from the end, since the document has earlier JSON blocks. The opening mark with its
    // line break is 8 characters long, so the block's text starts at start + 8 and reaches to the
    // next closing mark.
    const std::size_t start = doc.rfind("```json\n");
    ASSERT_NE(start, std::string::npos);
    const std::size_t end = doc.find("```", start + 8);
    ASSERT_NE(end, std::string::npos);
    // Both sides are compared as parsed values, so spacing and the order of keys may differ. A
    // block that is not valid JSON parses to a discarded value without throwing, and the
    // comparison then fails.
    EXPECT_EQ(nlohmann::json::parse(doc.substr(start + 8, end - start - 8), nullptr, false),
              nlohmann::json::parse(readFile(fs::path(HR_FIXTURES) / "example-scene.json")))
        << "docs/scene-format.md and tests/fixtures/example-scene.json differ";
}

// Mangled files never crash, never hang, always say where, and never leave nodes behind.
class SceneLoaderFuzz : public SceneLoaderTest {
protected:
    // The fixture's templates are copied to the temporary folder, where a test can overwrite them
    // without changing the files in the source tree.
    SceneLoaderFuzz() {
        for (const auto& entry : fs::directory_iterator(fs::path(HR_FIXTURES) / "templates"))
            writeTemplate(entry.path().stem().string(), readFile(entry.path()));
        sceneText = readFile(fs::path(HR_FIXTURES) / "example-scene.json");
    }
    // Takes one text through the whole load. If it is accepted, it is committed and run for one
    // frame, so that a scene that loads but cannot run shows up too. If it is refused, there must
    // be a problem with a usable pointer and message, and the node count must be what it was.
    void feed(const std::string& text) {
        const std::size_t before = scene.liveNodeCount();
        problems.clear();
        std::vector<Node*> roots;
        if (loader.stageText(scene, text, "fuzz.json", roots, problems)) {
            loader.commit(scene, roots);
            engine.frame(1.0 / 60.0);
            return;
        }
        // Counted so that each test can check afterwards that its texts really were refused, and
        // not accepted by a loader that had become too lenient.
        ++failures;
        ASSERT_FALSE(problems.empty());
        for (const LoadProblem& p : problems) {
            ASSERT_TRUE(p.pointer.empty() || p.pointer[0] == '/') << p.text();
            ASSERT_FALSE(p.message.empty());
        }
        ASSERT_EQ(scene.liveNodeCount(), before) << text;
    }
    std::string sceneText;
    int failures = 0;
};

TEST_F(SceneLoaderFuzz, EveryTruncationFailsCleanly) {
    // Guards against an empty or missing fixture, with which the loop below would pass without
    // testing anything.
    ASSERT_GT(sceneText.size(), 500u);
    for (std::size_t n = 0; n < sceneText.size(); ++n) {
        feed(sceneText.substr(0, n));
        // A fatal assertion inside feed() ends that call alone, so the loop has to ask for it, or
        // one fault would be repeated for every later text.
        if (HasFatalFailure()) return;
    }
    // The loop feeds as many prefixes as the text has characters, from the empty one to all but
    // the last character; at most two of them may load.
    EXPECT_GE(failures, static_cast<int>(sceneText.size()) - 2) << "only a cut trailing newline can load";
}

TEST_F(SceneLoaderFuzz, RandomEditsNeverCrash) {
    // The seed is fixed, so that a run that fails can be repeated with the same texts.
    std::mt19937 rng(20240611u);
    // Pieces that are well formed by themselves or reach a particular check, such as numbers out
    // of range, paths, a template use and a byte that is not valid UTF-8. Single random characters
    // would seldom form them.
    const std::string snippets[] = {"1e400",
                                    "-1e39",
                                    "\"../x\"",
                                    "null",
                                    "[[[[",
                                    "{}",
                                    "\"/\"",
                                    "\"..\"",
                                    "2147483648",
                                    ",",
                                    "\"template\": \"Lamp\"",
                                    "\"children\": [{}]",
                                    "\\u0000",
                                    "\xff",
                                    "[]",
                                    "0"};
    // Works on its own copy of the text and makes one to three edits, each of which replaces a
    // character, removes some or inserts a snippet.
    auto mutate = [&](std::string text) {
        const int edits = 1 + static_cast<int>(rng() % 3);
        // An edit can remove the last of the text; the loop then has to stop, because the position
        // is taken modulo the size and that must not be zero.
        for (int e = 0; e < edits && !text.empty(); ++e) {
            const std::size_t at = rng() % text.size();
            switch (rng() % 4) {
            case 0:
                text[at] = static_cast<char>(rng() % 256);
                break;
            case 1:
                // The string has 12 characters, most of them JSON punctuation; the modulus must
                // follow if it changes.
                text[at] = "{}[]\",:0-e/."[rng() % 12];
                break;
            case 2:
                // Removes 1 to 16 characters; near the end of the text erase() takes what is left.
                text.erase(at, 1 + rng() % 16);
                break;
            default:
                text.insert(at, snippets[rng() % std::size(snippets)]);
                break;
            }
        }
        return text;
    };
    for (int i = 0; i < 2000; ++i) {
        feed(mutate(sceneText));
        if (HasFatalFailure()) return;
    }
    // Templates are read mid-load: a mangled one must fail the scene just as cleanly.
    const std::string lamp = readFile(dir / "templates" / "Lamp.json");
    for (int i = 0; i < 200; ++i) {
        writeTemplate("Lamp", mutate(lamp));
        feed(sceneText);
        if (HasFatalFailure()) return;
    }
    // The count covers both loops, 2200 texts in all. Some edits do no harm, for instance inside a
    // name, so not every text has to fail.
    EXPECT_GT(failures, 1800) << "most edits break the file";
}

// These texts are so deep that a reader which called itself once per bracket might exhaust the
// stack; they have to be refused before that.
TEST_F(SceneLoaderFuzz, DeepNestingIsRefusedQuickly) {
    std::string deepNodes = R"({"nodes": [)";
    for (int i = 0; i < 5000; ++i)
        deepNodes += R"({"children": [)";
    // Besides plain runs of brackets there is one that goes down through an object, one made of
    // nodes as a scene has them, one inside a string that is never closed, where brackets are no
    // nesting at all, and one of closing brackets with nothing open.
    const std::string cases[] = {std::string(100000, '['),
                                 std::string(100000, '{'),
                                 "[{\"a\":" + std::string(5000, '['),
                                 deepNodes,
                                 "\"" + std::string(100000, '['),
                                 std::string(100000, ']')};
    for (const std::string& text : cases) {
        feed(text);
        if (HasFatalFailure()) return;
    }
    EXPECT_EQ(failures, static_cast<int>(std::size(cases)));
}

} // namespace
} // namespace hr
