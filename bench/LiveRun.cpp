/*
 * Plays a level under the autopilot so benchmarks can time its frames, and proves that the game
 * really moved. A run is built on its own data folder, stepped through a warm-up, optionally
 * padded with copied objects, and handed over only if it is still in play. Callers take a mark
 * before a timed stretch and compare it with a later one from the same run. Failures come back as
 * text, with an empty string meaning success.
 */
#include "bench/LiveRun.hpp"

#include "app/SimStatus.hpp"
#include "game/GameController.hpp"

#include "platform/core/Engine.hpp"
#include "platform/core/Node.hpp"
#include "platform/core/Scene.hpp"
#include "platform/core/Time.hpp"
#include "platform/motion/PathFollower.hpp"

#include <filesystem>
#include <glm/glm.hpp>
#include <unistd.h>
#include <vector>

namespace hr {
namespace {

namespace fs = std::filesystem;

// The name depends only on process and level, so two runs of one level in the same process would
// share a folder. Whatever an earlier run left there is deleted first.
fs::path dataFolder(int level) {
    fs::path path =
        fs::temp_directory_path() / ("hr-bench-" + std::to_string(getpid()) + "-" + std::to_string(level));
    std::error_code ec;
    fs::remove_all(path, ec);
    return path;
}

SimOptions simOptions(const LiveRunOptions& options, const fs::path& dataDir) {
    SimOptions o;
    o.level = options.level;
    o.autopilot = true;
    o.fps = options.fps;
    o.seconds = 300.0;
    o.dataDir = dataDir;
    return o;
}

} // namespace

LiveRun::DataFolder::~DataFolder() {
    // The error_code overload reports failure without throwing, which a destructor must not do.
    std::error_code ec;
    fs::remove_all(path, ec);
}

// sim reads data.path, so data has to be declared before sim; destruction then runs in reverse,
// and the folder goes last.
LiveRun::LiveRun(const LiveRunOptions& options)
    : data{dataFolder(options.level)}, sim(simOptions(options, data.path), options.drawn) {}

LiveRun::~LiveRun() = default;

std::unique_ptr<LiveRun> LiveRun::begin(const LiveRunOptions& options, double warmSeconds,
                                        std::string& error) {
    std::unique_ptr<LiveRun> run(new LiveRun(options));
    if (!run->sim.start()) {
        error = "level " + std::to_string(options.level) + " did not start";
        return nullptr;
    }
    const RunMark first = run->mark();
    while (!run->finished() && run->engine().time().gameTime() < warmSeconds)
        run->step();
    // Nothing may have been stepped yet, so the stall check below would reject this run with "no
    // frame ran".
    if (warmSeconds <= 0.0 && options.copies <= 1) return run;
    if (!run->copyObjects(options.copies)) {
        error = "level " + std::to_string(options.level) + " has no objects to copy";
        return nullptr;
    }
    // Copies go live on the next frame; a few frames let their starts run before anything is timed.
    for (int i = 0; i < 30 && !run->finished(); ++i)
        run->step();
    if (run->finished()) {
        error = "level " + std::to_string(options.level) + " ended during the warm-up";
        return nullptr;
    }
    if (std::string why = stalled(first, run->mark()); !why.empty()) {
        error = "level " + std::to_string(options.level) + " is frozen after the warm-up: " + why;
        return nullptr;
    }
    return run;
}

bool LiveRun::replace(std::unique_ptr<LiveRun>& slot, const LiveRunOptions& options, double warmSeconds,
                      std::string& error) {
    // Assigning alone would build the new run before destroying the old one, whose folder cleanup
    // would then delete the new run's data.
    slot.reset();
    slot = begin(options, warmSeconds, error);
    return slot != nullptr;
}

std::string LiveRun::replaceFinished(std::unique_ptr<LiveRun>& slot, const RunMark& before,
                                     const LiveRunOptions& options, double warmSeconds) {
    // The old run is judged before it is destroyed; if the restart fails, slot is left null.
    std::string error = stalled(before, slot->mark());
    if (error.empty() && !replace(slot, options, warmSeconds, error)) error = "restart: " + error;
    return error;
}

// Each further set of coins, obstacles, walls and hourglasses goes 2000 units further along, far off the
// path, so the run itself is unchanged and only the cost of carrying the objects is added.
bool LiveRun::copyObjects(int copies) {
    Scene& scene = engine().scene();
    std::vector<Node*> originals;
    std::vector<Node*> stack(scene.roots().begin(), scene.roots().end());
    while (!stack.empty()) {
        Node* n = stack.back();
        stack.pop_back();
        // The search stops at a tagged node, so tagged nodes beneath it are not listed separately.
        if (n->compareTag("Coin") || n->compareTag("Obstacle") || n->compareTag("Wall") ||
            n->compareTag("Hourglass"))
            originals.push_back(n);
        else
            for (Node* c : n->children())
                stack.push_back(c);
    }
    // With copies = 10, k runs from 1 to 9, giving offsets of 2000 to 18000.
    for (int k = 1; k < copies; ++k)
        for (Node* n : originals) {
            Node& copy = scene.cloneStaged(*n);
            copy.setLocalPosition(n->worldPosition() +
                                  glm::vec3(0.0f, 0.0f, 2000.0f * static_cast<float>(k)));
            scene.attachStaged(copy);
        }
    // Originals count too: 40 of them with copies = 10 make 400.
    objectCount = originals.size() * static_cast<std::size_t>(copies);
    return copies <= 1 || !originals.empty();
}

std::string LiveRun::outcome() {
    return SimStatus::outcome();
}

RunMark LiveRun::mark() {
    RunMark m;
    m.gameTime = engine().time().gameTime();
    m.frames = sim.frames();
    if (const GameController* gc = GameController::instance.get())
        if (const PathFollower* follower = gc->node().getComponent<PathFollower>())
            m.travelled = follower->travelled();
    return m;
}

// An empty result means the run advanced. Moving from 12.0 to 12.005 still counts as standing
// still.
std::string LiveRun::stalled(const RunMark& before, const RunMark& after) {
    if (after.frames <= before.frames) return "no frame ran";
    if (after.gameTime <= before.gameTime) return "game time stood still";
    // A run in play covers metres per second; a frozen one stays where it was.
    if (after.travelled - before.travelled < 0.01) return "the character did not move";
    return {};
}

} // namespace hr
