#include "app/Commands.hpp"
#include "app/SimRun.hpp"

#include "platform/core/Log.hpp"

#include <cerrno>
#include <cstring>
#include <iostream>

namespace hr {

int runSim(const SimOptions& options) {
    SimRun run(options);
    if (!run.start()) return 1;
    do
        run.step();
    while (!run.finished());
    if (run.failed()) return 1;
    run.compareWithRecording();
    if (!run.finish()) return 1;
    return printSummary(run.summary()) ? 0 : 1;
}

bool printSummary(const std::string& line) {
    errno = 0;
    std::cout << line << std::endl;
    if (std::cout) return true;
    const int code = errno;
    logError("standard output: cannot write the summary: " +
             std::string(std::strerror(code != 0 ? code : EIO)));
    return false;
}

} // namespace hr
