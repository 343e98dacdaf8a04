// libFuzzer target for the scene and template loader: whatever the text, a load either stages whole or
// reports its problems, and nothing it built outlives the call (leaks show up under the leak checker).
// Scene inputs go through stageText in memory; an object without "nodes" is a template file, which the
// loader only reads from disk, so it is written beside the seed templates as "Fuzzed" and given to check().
// Every input also goes to the fast JSON reader on its own: whatever it accepts, nlohmann's parser must
// accept and read to the very same document.
#include "app/Game.hpp"
#include "platform/core/ComponentRegistry.hpp"
#include "platform/core/Engine.hpp"
#include "platform/core/Log.hpp"
#include "platform/core/Node.hpp"
#include "platform/core/Scene.hpp"
#include "platform/scene/FastJson.hpp"
#include "platform/scene/SceneLoader.hpp"

#include "tests/support/SameDocument.hpp"

#include <nlohmann/json.hpp>

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace {

namespace fs = std::filesystem;

// What every input shares: the registry (read-only once built), a private template folder and one engine
// (building one per input would spend most of the time in the physics world's allocations).
struct Harness {
    hr::ComponentRegistry registry;
    std::unique_ptr<hr::Engine> engine;
    hr::FastJson fastJson; // one for every input, as a loader keeps one from file to file
    fs::path templateDir;
    fs::path templateFile;
    // HR_FUZZ_COMMIT=1 also makes an accepted scene live and runs two frames, so the components' awake,
    // start and update see whatever values the loader let through. Live components may leave persistent
    // nodes and tasks behind, so that mode builds a fresh engine per input (slower).
    bool commit = false;

    Harness() {
        const char* mode = std::getenv("HR_FUZZ_COMMIT");
        commit = mode && std::string_view(mode) == "1";
        hr::setLogQuiet(true);
        hr::registerAllComponents(registry);
        freshEngine();
        templateDir = fs::temp_directory_path() / ("hr-scene-fuzz-" + std::to_string(getpid()));
        fs::remove_all(templateDir);
        fs::create_directories(templateDir);
        // Templates a fuzzed file may name: the game's ("Coin", "Player", "UIRoot", ...) and a few made to
        // reach the loader's limits ("Deep", "Loop", "LoopA", "Broken", "Refs").
        const fs::path fixtures = fs::path(HR_SOURCE_DIR) / "tests" / "fixtures";
        for (const fs::path& dir : {fixtures / "sim" / "templates", fixtures / "fuzz" / "templates"})
            for (const auto& e : fs::directory_iterator(dir))
                if (e.path().extension() == ".json")
                    fs::copy_file(e.path(), templateDir / e.path().filename());
        templateFile = templateDir / "Fuzzed.json";
    }
    ~Harness() {
        std::error_code ec;
        fs::remove_all(templateDir, ec);
    }
    void freshEngine() {
        // The UI and game controllers keep their one instance in statics that would outlive the engine.
        hr::resetGameStatics();
        engine.reset();
        engine = std::make_unique<hr::Engine>();
        registry.install(engine->scene());
        engine->setRegistry(&registry);
    }
};

Harness& harness() {
    static Harness h;
    return h;
}

[[noreturn]] void broken(const char* what) {
    std::fprintf(stderr, "scene fuzz: %s\n", what);
    std::abort();
}

void fastReaderAgrees(hr::FastJson& reader, std::string_view text) {
    nlohmann::json fast;
    if (!reader.read(text, fast, hr::SceneLoader::kMaxJsonDepth)) return;
    const nlohmann::json general = nlohmann::json::parse(text, nullptr, false);
    if (general.is_discarded()) broken("the fast reader accepted a text the general parser refuses");
    if (!hr::sameDocument(fast, general)) broken("the fast reader read a text differently");
}

bool isTemplateFile(std::string_view text) {
    const nlohmann::json doc = nlohmann::json::parse(text, nullptr, false);
    return !doc.is_discarded() && doc.is_object() && !doc.contains("nodes");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Harness& h = harness();
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    if (h.commit) h.freshEngine();
    hr::Scene& scene = h.engine->scene();
    fastReaderAgrees(h.fastJson, text);

    if (isTemplateFile(text)) {
        // Template files: check() builds the template (and those it names) and frees them again.
        hr::SceneLoader loader(h.registry, h.templateDir);
        {
            std::ofstream out(h.templateFile, std::ios::binary | std::ios::trunc);
            out.write(text.data(), static_cast<std::streamsize>(text.size()));
        }
        loader.check(scene, h.templateFile);
    } else {
        hr::SceneLoader loader(h.registry, h.templateDir);
        std::vector<hr::Node*> roots;
        std::vector<hr::LoadProblem> problems;
        const bool ok = loader.stageText(scene, text, "fuzz.json", roots, problems);
        if (!ok && problems.empty()) broken("a failed load reported no problem");
        if (!ok && !roots.empty()) broken("a failed load handed back roots");
        for (const hr::LoadProblem& p : problems)
            if (p.file.empty() || p.message.empty()) broken("a problem without its file or message");
        if (ok && h.commit) {
            loader.commit(scene, roots);
            h.engine->frame(1.0 / 60.0);
            h.engine->frame(1.0 / 60.0);
            return 0;
        }
        if (ok) {
            for (hr::Node* r : roots)
                scene.discardStaged(*r);
            // The templates the scene used stay behind as prototypes; unloading frees them.
            scene.unloadNonPersistent();
        }
    }
    if (scene.liveNodeCount() != 0 || !scene.roots().empty()) broken("nodes outlived the load");
    return 0;
}
