/*
 * Plays many short games with random input and checks after each frame that the shared game state
 * still holds together. One seeded generator picks the game seeds, levels, frame rates and finger
 * movements. Each run gets fresh statics and a new Game, then loops until it breaks a rule,
 * reaches an ending, or runs out of game time or frames. runSoakRuns() gathers the totals and the
 * first violation, and runSoak() prints them as JSON and derives the exit code.
 */
#include "app/SoakCommand.hpp"

#include "app/Commands.hpp"
#include "app/Game.hpp"

#include "game/GameController.hpp"
#include "game/PrefKeys.hpp"
#include "player/AdultPlayerController.hpp"
#include "player/BabyPlayerController.hpp"
#include "player/TeenPlayerController.hpp"
#include "track/ObstacleController.hpp"
#include "ui/ButtonHandler.hpp"
#include "ui/CanvasesController.hpp"
#include "ui/GamePlayPanelController.hpp"
#include "ui/ImageController.hpp"
#include "ui/LevelSliderController.hpp"

#include "platform/backend/headless/HeadlessBackend.hpp"
#include "platform/core/Log.hpp"
#include "platform/core/Node.hpp"
#include "platform/motion/PathFollower.hpp"
#include "platform/prefs/PrefStore.hpp"
#include "platform/ui/UiSystem.hpp"

#include <nlohmann/json.hpp>

#include <iostream>
#include <random>

#include <fcntl.h>
#include <unistd.h>

namespace hr {

namespace {

using Form = GameController::Form;

// False if the node or one of its ancestors is a prototype. A null handle counts as live, because
// a body may hold none at the moment.
bool live(const Node* n) {
    if (!n) return true;
    for (const Node* p = n; p; p = p->parent())
        if (p->isPrototype()) return false;
    return true;
}

// The age bar's value and maximum are those of the band of age `a`.
bool barMatches(int a) {
    // The bar counts years within a band: if a band starts at 20, age 25 must show 5, with the
    // band's width as the maximum.
    const Form form = GameController::formOf(a);
    return ImageController::maxValue == GameController::bandWidth(form) &&
           ImageController::value == a - GameController::bandStart(form);
}

// What the run looked like when it ended: the character is held from then on.
struct EndWatch {
    // Set on the first frame that sees the game over; ageAtEnd means nothing before that.
    bool over = false;
    int ageAtEnd = 0;
};

// The first broken invariant of this frame, or "".
std::string violation(Engine& engine, EndWatch& end) {
    // Fetched before the instance check, but used only after both that check and the null check
    // below have passed.
    auto* baby = GameController::babyPlayerController.get();
    auto* teen = GameController::teenPlayerController.get();
    auto* adult = GameController::adultPlayerController.get();
    if (!GameController::instance) return "";
    if (!baby || !teen || !adult) return "a body controller is missing";
    // The order baby, teen, adult has to match the values of the body enumeration, because
    // bodyOf() is used as an index into this array below.
    const bool active[3] = {baby->node().activeInHierarchy(), teen->node().activeInHierarchy(),
                            adult->node().activeInHierarchy()};
    if (active[0] + active[1] + active[2] != 1) return "not exactly one body is active";
    // A negative age is left out here and in the bar check.
    if (GameController::age >= 0 &&
        !active[static_cast<int>(GameController::bodyOf(GameController::currentForm))])
        return std::string("the active body does not carry the form ") +
               formName(GameController::currentForm);
    int countDowns = engine.tasks().running(baby->countDown()) + engine.tasks().running(teen->countDown()) +
                     engine.tasks().running(adult->countDown());
    if (countDowns > 1) return "more than one count-down runs";
    // The bonus-stretch drain takes its year and calls the age rule 0.05 s later: the bar may show the year
    // before.
    const bool lagging = GameController::instance->onBonusPart;
    // On the bonus stretch, at age 24, a bar still showing age 25 is accepted; elsewhere it is a
    // violation.
    if (GameController::age >= 0 && !barMatches(GameController::age) &&
        !(lagging && barMatches(GameController::age + 1)))
        return "the age bar shows " + std::to_string(ImageController::value) + " of " +
               std::to_string(ImageController::maxValue) + " at age " + std::to_string(GameController::age);
    if (const ButtonHandler* h = ButtonHandler::instance.get();
        h && h->completedCount() + h->gameOverCount() > 1)
        return "the run ended more than once";
    // The speed is compared with exactly 0, so even a slow drift of a held character is reported.
    const PathFollower* follower = GameController::instance->node().getComponent<PathFollower>();
    if (GameController::characterHeld() && follower && follower->followSpeed() != 0.0f)
        return "the character walks on after the run held it (speed " +
               std::to_string(follower->followSpeed()) + ")";
    // The first frame after the end only records the age; later frames compare with it. Ending at
    // 30 and showing 29 a frame later is a violation.
    if (GameController::gameOver) {
        if (!end.over) {
            end.over = true;
            end.ageAtEnd = GameController::age;
        } else if (GameController::age != end.ageAtEnd) {
            return "the age changed after the game was over: " + std::to_string(end.ageAtEnd) + " to " +
                   std::to_string(GameController::age);
        }
    }
    // Checks the nodes each body refers to: a handle into a template would point at something that
    // is not part of the running scene.
    for (const NodeRef* ref :
         {&baby->currentObstacleNode(), &baby->flowEffectNode(), &teen->currentObstacleNode(),
          &teen->flowEffectNode(), &adult->currentObstacleNode(), &adult->flowEffectNode()})
        if (!live(ref->get())) return "a body holds a handle to a template";
    return "";
}

} // namespace

// A violation ends its run but not the soak; only the first one is kept as text, the rest are
// counted.
SoakReport runSoakRuns(const SoakOptions& options) {
    SoakReport report;
    // Shared by all the runs, so the order of the draws matters: adding or removing one changes
    // what follows for the same seed.
    std::mt19937_64 rng(options.seed);
    std::string error;
    const std::vector<std::string> scenes = Game::findScenes(Game::defaultAssetDir(), error);
    // Returns before logging and standard error are altered, so there is nothing to restore on
    // this path.
    if (scenes.empty()) {
        report.violations = 1;
        report.firstViolation = error;
        return report;
    }
    setLogQuiet(true);
    // Thousands of games in one process: their start-up notices (analytics off, no device) are the same
    // every run, so only the first run speaks.
    const int savedStderr = options.verbose ? -1 : ::dup(2);
    for (int run = 0; run < options.runs; ++run) {
        // Game state lives in statics that outlast a Game object, so without this a run would
        // start from the end of the one before.
        resetGameStatics();
        GameOptions gameOptions;
        gameOptions.assetDir = Game::defaultAssetDir();
        gameOptions.seed = rng();
        Game game(gameOptions);
        Engine& engine = game.engine();
        // Levels count from 1: with 5 scenes the remainder is 0 to 4 and the level 1 to 5.
        const int level = 1 + static_cast<int>(rng() % scenes.size());
        storeLevelReached(engine.prefs(), level);
        if (!game.boot("", error)) {
            ++report.violations;
            if (report.firstViolation.empty()) report.firstViolation = error;
            continue;
        }
        // A restless finger: presses, drags and lifts at random, sometimes pauses and resumes.
        std::uniform_real_distribution<float> unit(0.0f, 1.0f);
        float x = 540.0f;
        bool held = false;
        static constexpr int kRates[] = {24, 30, 60, 120};
        const int fps = options.fps > 0 ? options.fps : kRates[rng() % 4];
        // Frozen game time would never reach the limit below, so frames are capped too, with ten
        // seconds to spare: 60 s at 30 fps gives 1800 + 300 = 2100.
        const int maxFrames = static_cast<int>(options.seconds * fps) + 10 * fps;
        HeadlessBackend backend(fps, /*drawn=*/false);
        backend.attach(engine);
        EndWatch end;
        bool started = false;
        for (int frame = 0; frame < maxFrames; ++frame) {
            // One draw decides both the finger and the pause below. A free finger presses with a
            // chance of 5% per frame, a held one lifts with 3% and otherwise drags.
            const float r = unit(rng);
            if (!held && r < 0.05f) {
                x = 100.0f + 880.0f * unit(rng);
                engine.input().feedPointerDown(x, 1300.0f);
                held = true;
            } else if (held && r < 0.03f) {
                engine.input().feedPointerUp();
                held = false;
            } else if (held) {
                // Moves at most 60 pixels either way per frame and stays between 0 and 1080.
                x = std::clamp(x + (unit(rng) - 0.5f) * 120.0f, 0.0f, 1080.0f);
                engine.input().feedPointerMove(x, 1300.0f);
            }
            // Rare events at the top of the range, about one frame in 2000 for each. They exclude
            // each other, but a held finger still drags in the same frame.
            if (r > 0.9995f) engine.notifyApplicationPause(true);
            if (r > 0.999f && r <= 0.9995f) engine.ui().pressAction("ResumeGame");
            backend.pumpEvents(engine);
            engine.frame(backend.frameSeconds());
            backend.present(engine);
            // Counted before the check, so the frame that breaks a rule is part of the total.
            ++report.frames;
            // A tap on Start as soon as the start screen is up (never before the first frame, like a player).
            if (!started && engine.ui().pressAction("StartGame")) started = true;
            const std::string v = violation(engine, end);
            if (!v.empty()) {
                ++report.violations;
                if (report.firstViolation.empty())
                    report.firstViolation = "run " + std::to_string(run) + " (" + engine.activeSceneName() +
                                            ", frame " + std::to_string(frame) + "): " + v;
                break;
            }
            const ButtonHandler* h = ButtonHandler::instance.get();
            if (h && (h->completedCount() > 0 || h->gameOverCount() > 0)) break;
            if (engine.time().gameTime() >= options.seconds) break;
        }
        // A run cut short by a violation is also sorted into one of the three outcomes, by what
        // its counters say at that point.
        const ButtonHandler* h = ButtonHandler::instance.get();
        if (h && h->completedCount() > 0)
            ++report.completed;
        else if (h && h->gameOverCount() > 0)
            ++report.gameOvers;
        else
            ++report.unfinished;
        ++report.runs;
        // Runs once, after the first game has had its say. savedStderr is -1 in verbose mode or if
        // dup() failed, and standard error then stays as it is.
        if (run == 0 && savedStderr >= 0) {
            const int devNull = ::open("/dev/null", O_WRONLY);
            if (devNull >= 0) {
                ::dup2(devNull, 2);
                ::close(devNull);
            }
        }
        if (options.verbose && run % 100 == 0)
            std::cerr << "soak: " << run << " runs, " << report.frames << " frames, " << report.violations
                      << " violations\n";
    }
    // Puts the original standard error back and closes the copy, so the caller can report errors
    // again.
    if (savedStderr >= 0) {
        ::dup2(savedStderr, 2);
        ::close(savedStderr);
    }
    // Leaves no state of the last game behind for later code in the process.
    resetGameStatics();
    setLogQuiet(false);
    return report;
}

int runSoak(const SoakOptions& options) {
    const SoakReport r = runSoakRuns(options);
    nlohmann::ordered_json out;
    out["runs"] = r.runs;
    out["frames"] = r.frames;
    out["violations"] = r.violations;
    out["completed"] = r.completed;
    out["gameOver"] = r.gameOvers;
    out["unfinished"] = r.unfinished;
    // The key appears only when there is something to tell.
    if (!r.firstViolation.empty()) out["firstViolation"] = r.firstViolation;
    if (!printSummary(out.dump())) return 1;
    // One violation in any run is enough for exit code 1, and so is a summary that could not be
    // printed.
    return r.violations == 0 ? 0 : 1;
}

} // namespace hr
