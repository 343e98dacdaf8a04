// Parsing each shipped scene file as a first load does (the document, freed again, in every iteration).
// BM_LevelLoad and BM_SceneLoad reload unchanged files, which the loader takes from its cache unparsed.

#include "app/Game.hpp"

#include "platform/scene/JsonReader.hpp"
#include "platform/scene/TextFile.hpp"

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace hr {
namespace {

void jsonRead(benchmark::State& state, const std::filesystem::path& file) {
    std::string text, error;
    if (!TextFile::read(file, text, error)) {
        state.SkipWithError((file.string() + ": " + error).c_str());
        return;
    }
    JsonReader reader("a number");
    std::vector<LoadProblem> problems;
    for (auto _ : state) {
        nlohmann::json doc;
        if (!reader.read(text, file.string(), doc, problems)) {
            state.SkipWithError(problems.empty() ? file.string().c_str() : problems.front().text().c_str());
            break;
        }
        benchmark::DoNotOptimize(doc);
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
}

const int registered = [] {
    std::string error;
    const std::filesystem::path dir = Game::defaultAssetDir();
    for (const std::string& scene : Game::findScenes(dir, error))
        benchmark::RegisterBenchmark(("BM_JsonRead/" + scene).c_str(), jsonRead,
                                     dir / "scenes" / (scene + ".json"))
            ->Unit(benchmark::kMicrosecond);
    return 0;
}();

} // namespace
} // namespace hr
