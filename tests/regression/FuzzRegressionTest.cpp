// Inputs that once hung or broke the file parsers. The two large files are made
// here rather than kept (megabytes each); anything the fuzzers find goes to
// tests/fixtures/fuzz/ as scene-*.json or input-*.json and is run through the
// same checks as the fuzz targets make.
#include "app/Game.hpp"
#include "app/InputScript.hpp"
#include "platform/core/ComponentRegistry.hpp"
#include "platform/core/Engine.hpp"
#include "platform/core/Node.hpp"
#include "platform/core/Scene.hpp"
#include "platform/motion/CameraFollow.hpp"
#include "platform/scene/SceneLoader.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace hr {
namespace {

namespace fs = std::filesystem;

// Far above what the linear loader needs even in a sanitizer build, far below
// the minutes that a quadratic one spent on the same files.
constexpr double kLinearSeconds = 60.0;

std::string readFile(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string describe(const std::vector<LoadProblem>& problems) {
    std::string out;
    for (std::size_t i = 0; i < problems.size() && i < 10; ++i)
        out += "\n  " + problems[i].text();
    return out;
}

// The fuzz target's setting: every component type, and the game's templates
// beside those made to reach the loader's limits, copied into one folder (a
// template file under test is written there too).
class FuzzRegression : public ::testing::Test {
protected:
    FuzzRegression() {
        registerAllComponents(registry);
        registry.install(scene);
        fs::remove_all(templates);
        fs::create_directories(templates);
        for (const char* dir : {"sim/templates", "fuzz/templates"})
            for (const auto& e : fs::directory_iterator(fs::path(HR_FIXTURES) / dir))
                if (e.path().extension() == ".json") fs::copy_file(e.path(), templates / e.path().filename());
    }
    ~FuzzRegression() override { fs::remove_all(templates); }

    // Stages `text` as a scene, or checks it as a template file when it is an
    // object without "nodes"; either way it must succeed or say why, and leave no
    // node behind.
    void loadsOrFailsCleanly(const std::string& text, const std::string& label) {
        const nlohmann::json doc = nlohmann::json::parse(text, nullptr, false);
        SceneLoader loader(registry, templates);
        if (!doc.is_discarded() && doc.is_object() && !doc.contains("nodes")) {
            const fs::path file = templates / "Fuzzed.json";
            std::ofstream(file, std::ios::binary) << text;
            loader.check(scene, file);
        } else {
            std::vector<Node*> roots;
            std::vector<LoadProblem> problems;
            if (loader.stageText(scene, text, label, roots, problems)) {
                for (Node* r : roots)
                    scene.discardStaged(*r);
                scene.unloadNonPersistent();
            } else {
                EXPECT_FALSE(problems.empty()) << label;
                EXPECT_TRUE(roots.empty()) << label;
            }
        }
        EXPECT_EQ(scene.liveNodeCount(), 0u) << label;
    }

    ComponentRegistry registry;
    Engine engine;
    Scene& scene = engine.scene();
    // One folder per process: ctest runs these tests side by side.
    fs::path templates =
        fs::path(::testing::TempDir()) / ("hr-fuzz-regression-templates-" + std::to_string(::getpid()));
};

double secondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Parsing with nlohmann's callback rescanned an array after each object in it:
// a million objects took hours. The comment keeps the loader's own work out of
// the measure.
TEST_F(FuzzRegression, ALongArrayOfObjectsParsesInLinearTime) {
    std::string text = R"({"comment": [)";
    for (int i = 0; i < 1'000'000; ++i)
        text += i ? ",{}" : "{}";
    text += R"(], "nodes": [{"name": "A"}]})";
    SceneLoader loader(registry, templates);
    std::vector<Node*> roots;
    std::vector<LoadProblem> problems;
    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(loader.stageText(scene, text, "long.json", roots, problems)) << describe(problems);
    EXPECT_LT(secondsSince(start), kLinearSeconds);
    ASSERT_EQ(roots.size(), 1u);
    scene.discardStaged(*roots.front());
}

// The same errors are still found at their place by the one pass that tracks
// pointers.
TEST_F(FuzzRegression, SyntaxErrorsAndRepeatedKeysKeepTheirPointerInALongArray) {
    std::string many;
    for (int i = 0; i < 100'000; ++i)
        many += "{},";
    struct Case {
        std::string text;
        std::string pointer;
        std::string says;
    };
    const Case cases[] = {
        {R"({"nodes": [)" + many + R"({"name": "A", "name": "B"}]})", "/nodes/100000/name",
         "key given twice"},
        {R"({"nodes": [)" + many + R"({"position": [0, 1e400, 0]}]})", "/nodes/100000/position/1",
         "got 1e400"},
        {R"({"nodes": [)" + many + R"({"name": tru}]})", "/nodes/100000/name", "malformed JSON"},
    };
    for (const Case& c : cases) {
        SceneLoader loader(registry, templates);
        std::vector<Node*> roots;
        std::vector<LoadProblem> problems;
        ASSERT_FALSE(loader.stageText(scene, c.text, "long.json", roots, problems));
        ASSERT_EQ(problems.size(), 1u) << describe(problems);
        EXPECT_EQ(problems[0].pointer, c.pointer) << problems[0].text();
        EXPECT_NE(problems[0].message.find(c.says), std::string::npos) << problems[0].text();
        EXPECT_EQ(scene.liveNodeCount(), 0u);
    }
}

// Each path was looked up by scanning the top-level nodes, or a node's
// children, name by name: many paths among many nodes took minutes. Measured
// against the same file whose paths need no search ("."), so that the build's
// speed cancels out.
TEST_F(FuzzRegression, ManyPathsAmongManyNodesResolveInLinearTime) {
    constexpr int kNodes = 30'000;
    auto fileWith = [](bool search) {
        std::string text = R"({"nodes": [)";
        for (int i = 0; i < kNodes; ++i)
            text += R"({"name": "n)" + std::to_string(i) + R"("},)";
        text += R"({"name": "Wide", "children": [)";
        for (int i = 0; i < kNodes; ++i)
            text += std::string(i ? "," : "") + R"({"name": "c)" + std::to_string(i) + R"("})";
        text += "]}";
        const std::string last = std::to_string(kNodes - 1);
        for (int i = 0; i < kNodes; ++i) {
            const std::string target = !search ? "." : i % 2 ? "/n" + last : "/Wide/c" + last;
            text += R"(, {"components": [{"type": "CameraFollow", "target": ")" + target + R"("}]})";
        }
        return text + "]}";
    };
    auto secondsToStage = [this](const std::string& text) {
        SceneLoader loader(registry, templates);
        std::vector<Node*> roots;
        std::vector<LoadProblem> problems;
        const auto start = std::chrono::steady_clock::now();
        const bool ok = loader.stageText(scene, text, "many.json", roots, problems);
        const double seconds = secondsSince(start);
        EXPECT_TRUE(ok) << describe(problems);
        for (Node* r : roots)
            scene.discardStaged(*r);
        return seconds;
    };
    const double plain = secondsToStage(fileWith(false));
    const double searched = secondsToStage(fileWith(true));
    EXPECT_LT(searched, 3.0 * plain + 0.5) << "no search: " << plain << " s";
    EXPECT_EQ(scene.liveNodeCount(), 0u);
}

// Where two nodes share a name, a path still means the first of them.
TEST_F(FuzzRegression, APathToARepeatedNameFindsTheFirst) {
    const std::string text = R"({"nodes": [
        {"name": "P", "children": [{"name": "c", "position": [1, 0, 0]}, {"name": "c", "position": [2, 0, 0]}]},
        {"name": "P", "position": [0, 5, 0]},
        {"name": "Cam", "components": [{"type": "CameraFollow", "target": "/P/c"}]},
        {"name": "Cam2", "components": [{"type": "CameraFollow", "target": "../P"}]}]})";
    SceneLoader loader(registry, templates);
    std::vector<Node*> roots;
    std::vector<LoadProblem> problems;
    ASSERT_TRUE(loader.stageText(scene, text, "same.json", roots, problems)) << describe(problems);
    ASSERT_EQ(roots.size(), 4u);
    EXPECT_EQ(roots[2]->getComponent<CameraFollow>()->target.get(), roots[0]->children()[0]);
    EXPECT_EQ(roots[3]->getComponent<CameraFollow>()->target.get(), roots[0]);
    for (Node* r : roots)
        scene.discardStaged(*r);
}

// Every input kept from a fuzz run, through the target's checks.
TEST_F(FuzzRegression, SavedFuzzInputsLoadOrFailCleanly) {
    const fs::path dir = fs::path(HR_FIXTURES) / "fuzz";
    std::vector<fs::path> files;
    for (const auto& e : fs::directory_iterator(dir))
        if (e.is_regular_file()) files.push_back(e.path());
    std::sort(files.begin(), files.end());
    int run = 0;
    for (const fs::path& file : files) {
        const std::string name = file.filename().string();
        const std::string text = readFile(file);
        if (name.starts_with("scene-")) {
            loadsOrFailsCleanly(text, name);
        } else if (name.starts_with("input-")) {
            InputScript script;
            std::vector<std::string> errors;
            if (InputScript::parse(text, name, 1080.0f, 1920.0f, script, errors)) {
                EXPECT_TRUE(errors.empty()) << name;
                EXPECT_TRUE(
                    std::is_sorted(script.events.begin(), script.events.end(),
                                   [](const InputEvent& a, const InputEvent& b) { return a.t < b.t; }))
                    << name;
            } else {
                EXPECT_FALSE(errors.empty()) << name;
            }
        } else {
            continue;
        }
        ++run;
    }
    if (run == 0) GTEST_SKIP() << "no saved fuzz inputs in " << dir.string();
}

} // namespace
} // namespace hr
