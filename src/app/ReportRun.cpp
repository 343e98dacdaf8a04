#include "app/ReportRun.hpp"

#include "app/Commands.hpp"
#include "app/Game.hpp"
#include "app/LaneChangeCounter.hpp"
#include "app/LevelSurvey.hpp"
#include "app/SimRun.hpp"
#include "app/SimStatus.hpp"

#include "game/GameController.hpp"
#include "track/ObstacleController.hpp"

#include "platform/core/Engine.hpp"
#include "platform/core/Node.hpp"
#include "platform/core/NodeRef.hpp"
#include "platform/motion/PathFollower.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <sstream>
#include <system_error>

namespace hr {

namespace {

namespace fs = std::filesystem;

// A private data folder for one run (the player's progress must not leak between runs), removed at the end.
class ScratchDir {
public:
    ScratchDir() {
        std::string pattern = (fs::temp_directory_path() / "hourglass-report-XXXXXX").string();
        if (mkdtemp(pattern.data())) dir = pattern;
    }
    ~ScratchDir() {
        std::error_code ignored;
        if (!dir.empty()) fs::remove_all(dir, ignored);
    }
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;
    const fs::path& path() const { return dir; }

private:
    fs::path dir;
};

// An obstacle of the level and its count as last seen.
struct Watched {
    NodeRef node;
    double distance = 0.0; // along the path
    int startCount = 0;
    int count = 0;
};

std::string metres(double d) {
    return std::to_string(static_cast<long>(std::lround(d))) + " m";
}

} // namespace

bool ReportRun::play(int level, bool autopilot, int fps, LevelReport::Run& run, LevelReport* survey,
                     std::string& error, std::vector<fs::path>* files) {
    ScratchDir scratch;
    if (scratch.path().empty()) {
        error = "cannot make a scratch folder in " + fs::temp_directory_path().string();
        return false;
    }
    SimOptions options;
    options.level = level;
    options.autopilot = autopilot;
    options.fps = fps;
    options.dataDir = scratch.path();
    // Each run starts from the game's first state, as a fresh process would.
    resetGameStatics();
    SimRun sim(options);
    // However the run ends, the caller hears which files it read.
    struct FilesOut {
        SimRun& sim;
        std::vector<fs::path>* files;
        ~FilesOut() {
            if (!files || !sim.hasGame()) return;
            for (const fs::path& f : sim.game().filesLoaded())
                if (std::find(files->begin(), files->end(), f) == files->end()) files->push_back(f);
        }
    } filesOut{sim, files};
    if (!sim.start()) {
        error = "level " + std::to_string(level) + " could not start";
        return false;
    }
    run = {};
    LaneChangeCounter lanes;
    std::vector<Watched> watched;
    bool surveyed = false;
    const Watched* drained = nullptr; // the obstacle drained last, while it is drained
    do {
        sim.step();
        Engine& engine = sim.engine();
        const GameController* gc = GameController::instance.get();
        const PathFollower* follower = gc ? gc->node().getComponent<PathFollower>() : nullptr;
        if (!follower) continue;
        if (!surveyed) {
            surveyed = true;
            LevelReport scratchReport;
            LevelReport& into = survey ? *survey : scratchReport;
            std::vector<NodeRef> obstacles;
            into.scene = engine.activeSceneName();
            if (!LevelSurvey::take(engine, into, obstacles)) {
                error = "level " + std::to_string(level) + " has no player on a path";
                return false;
            }
            // The handles come in the order of the obstacles among the things, which hold their counts.
            std::size_t next = 0;
            for (const LevelReport::Thing& t : into.things)
                if (t.kind == LevelReport::Kind::Obstacle)
                    watched.push_back({obstacles[next++], t.distance, t.count, t.count});
        }
        // An obstacle being drained loses a point each tick as the age loses a year, so age minus count holds
        // through a drain: it is the age left when the obstacle breaks.
        const int age = GameController::age;
        for (Watched& w : watched) {
            const Node* n = w.node.get();
            const auto* oc = n ? n->getComponent<ObstacleController>() : nullptr;
            if (!oc || oc->count == w.count) continue;
            if (oc->count < w.count) {
                const int margin = age - oc->count;
                if (!run.smallestMargin || margin < *run.smallestMargin) {
                    run.smallestMargin = margin;
                    run.smallestMarginAt = w.distance;
                }
                drained = &w;
            }
            w.count = oc->count;
        }
        if (!GameController::timeFlowing && !GameController::gameOver) drained = nullptr;
        const float distance = follower->travelled();
        const std::optional<GameController::Body> body = GameController::activeBody();
        const Node* bodyNode = body ? GameController::bodyNode(*body) : nullptr;
        const float lateral = bodyNode ? bodyNode->localPosition().x : 0.0f;
        run.samples.push_back({distance, lateral, age});
        // Sideways moves count while the run is on the track; on the bonus stretch nothing is in the way.
        if (!gc->onBonusPart && !GameController::gameOver) lanes.add(engine.time().gameTime(), lateral);
    } while (!sim.finished());
    if (sim.failed()) {
        error = "level " + std::to_string(level) + " could not be loaded";
        return false;
    }
    Engine& engine = sim.engine();
    run.outcome = SimStatus::outcome();
    run.seconds = engine.time().gameTime();
    run.distance = run.samples.empty() ? 0.0 : run.samples.back().distance;
    run.age = GameController::age;
    run.coins = engine.counters().get("coinsCollected");
    run.obstaclesBroken = engine.counters().get("obstaclesBroken");
    run.laneChanges = lanes.count();

    std::ostringstream ending;
    if (run.outcome == "completed") {
        if (GameController::age >= 0)
            ending << "reached the chest with " << GameController::age << " years left";
        else
            ending << "completed; the age ran out on the bonus stretch at " << metres(run.distance);
    } else if (run.outcome == "game_over") {
        ending << "game over at " << metres(run.distance);
        if (drained)
            ending << " draining an obstacle of " << drained->startCount << " (" << drained->count
                   << " left)";
    } else if (GameController::hitToWall) {
        ending << "held by a wall at " << metres(run.distance) << " until the time limit";
    } else {
        ending << "unfinished at " << metres(run.distance) << " after " << std::lround(run.seconds) << " s";
    }
    run.ending = ending.str();
    return true;
}

} // namespace hr
