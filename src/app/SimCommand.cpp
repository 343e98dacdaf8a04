#include "app/Commands.hpp"
#include "app/SimRun.hpp"

#include <iostream>

namespace hr {

int runSim(const SimOptions& options) {
    SimRun run(options);
    if (!run.start()) return 1;
    do
        run.step();
    while (!run.finished());
    if (run.failed()) return 1;
    std::cout << run.summary() << std::endl;
    return 0;
}

} // namespace hr
