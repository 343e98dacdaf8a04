#include "app/Commands.hpp"
#include "app/Game.hpp"
#include "app/RerunWatch.hpp"
#include "app/SimRun.hpp"

#include "platform/core/Log.hpp"

#include <cerrno>
#include <cstring>
#include <iostream>

namespace hr {

namespace {

// One run; `files` (when given) gets the files its scenes were read from, `level` the level it played.
int simOnce(const SimOptions& options, std::vector<std::filesystem::path>* files, int& level) {
    SimRun run(options);
    const auto listFiles = [&] {
        if (!files) return;
        if (run.hasGame()) *files = run.game().filesLoaded();
        // A script being tuned is worth a rerun as much as a level is.
        if (!options.input.empty()) files->push_back(options.input);
    };
    if (!run.start()) {
        listFiles();
        return 1;
    }
    level = run.level();
    do
        run.step();
    while (!run.finished());
    listFiles();
    if (run.failed()) return 1;
    run.compareWithRecording();
    if (!run.finish()) return 1;
    return printSummary(run.summary()) ? 0 : 1;
}

} // namespace

int runSim(const SimOptions& options) {
    int level = 0;
    if (!options.watch) return simOnce(options, nullptr, level);
    SimOptions each = options;
    return rerunOnChange([&](std::vector<std::filesystem::path>& files) {
        const int code = simOnce(each, &files, level);
        // Each run plays the level the first one played, though a completion stored the next one.
        if (each.level == 0 && each.scene.empty() && level > 0) each.level = level;
        return code;
    });
}

bool printSummary(const std::string& line) {
    // Cleared so that an old error is not blamed for this write; if the stream fails and errno is
    // still 0, EIO is reported.
    errno = 0;
    std::cout << line << std::endl;
    if (std::cout) return true;
    const int code = errno;
    logError("standard output: cannot write the summary: " +
             std::string(std::strerror(code != 0 ? code : EIO)));
    return false;
}

} // namespace hr
