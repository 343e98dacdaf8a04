/*
 * Turns the game's shared state into the values that trace lines and the run summary report. It
 * keeps no state of its own: the figures come from the statics of GameController and
 * ImageController, the ButtonHandler instance and the engine's clock, counters and prefs.
 * traceLine() wraps addTraceKeys() with frame number and time, while the summary is filled by
 * addStateKeys() and addCountKeys() around the caller's own keys. outcome() also decides when a
 * run without given frame times stops.
 */
#include "app/SimStatus.hpp"

#include "game/GameController.hpp"
#include "game/PrefKeys.hpp"
#include "ui/ButtonHandler.hpp"
#include "ui/ImageController.hpp"

#include "platform/core/Engine.hpp"
#include "platform/core/Node.hpp"
#include "platform/motion/PathFollower.hpp"
#include "platform/prefs/PrefStore.hpp"

#include <nlohmann/json.hpp>

#include <cmath>
#include <optional>

namespace hr {

namespace {

using Form = GameController::Form;

// Scales, rounds and scales back: with 1000, 1.23456 becomes 1235 / 1000 = 1.235.
double rounded(double v, double scale = 1000.0) {
    return std::round(v * scale) / scale;
}

} // namespace

// Completion is tested first, so it wins if both counts are above zero. Without a handler the run
// counts as unfinished and goes on.
std::string SimStatus::outcome() {
    const ButtonHandler* handler = ButtonHandler::instance.get();
    if (!handler) return "unfinished";
    if (handler->completedCount() > 0) return "completed";
    if (handler->gameOverCount() > 0) return "game_over";
    return "unfinished";
}

void SimStatus::addTraceKeys(Engine& engine, nlohmann::json& line) {
    line["age"] = GameController::age;
    line["form"] = formName(GameController::currentForm);
    line["preForm"] = formName(GameController::preForm);
    line["timeFlowing"] = GameController::timeFlowing;
    line["hitToWall"] = GameController::hitToWall;
    line["gameOver"] = GameController::gameOver;
    // The controller, its follower and the active body may each be missing. The keys are then
    // written with neutral values, so every trace line has the same set of keys.
    const GameController* gc = GameController::instance.get();
    line["onBonusPart"] = gc ? gc->onBonusPart : false;
    const PathFollower* follower = gc ? gc->node().getComponent<PathFollower>() : nullptr;
    line["followSpeed"] = follower ? follower->followSpeed() : 0.0f;
    line["distance"] = follower ? rounded(follower->travelled()) : 0.0;
    const std::optional<GameController::Body> body = GameController::activeBody();
    const Node* n = body ? GameController::bodyNode(*body) : nullptr;
    // The body's name needs only the enum value, but lateral needs its node: a named body without
    // a node reports 0.
    line["body"] = body ? bodyName(*body) : "none";
    line["lateral"] = n ? rounded(n->localPosition().x) : 0.0;
    line["bar"] = {ImageController::value, ImageController::maxValue};
    line["timeScale"] = engine.time().timeScale();
    nlohmann::json panels = nlohmann::json::array();
    if (const ButtonHandler* h = ButtonHandler::instance.get()) {
        // Pointers to the handles avoid copying them. Only panels whose whole parent chain is
        // active are listed, in this fixed order.
        for (const NodeRef* panel :
             {&h->startPanel, &h->gamePlayPanel, &h->pausePanel, &h->settingsPanel, &h->gameOverPanel})
            if (const Node* p = panel->get(); p && p->activeInHierarchy()) panels.push_back(p->name());
    }
    line["panels"] = std::move(panels);
}

std::string SimStatus::traceLine(Engine& engine, std::uint64_t frame) {
    nlohmann::json line;
    line["frame"] = frame;
    // Microseconds: one frame at 60 fps gives 0.016667.
    line["t"] = std::round(engine.time().gameTime() * 1e6) / 1e6;
    addTraceKeys(engine, line);
    return line.dump() + '\n';
}

void SimStatus::addStateKeys(Engine& engine, nlohmann::ordered_json& summary) {
    (void)engine;
    summary["age"] = GameController::age;
    summary["form"] = formName(GameController::currentForm);
}

void SimStatus::addCountKeys(Engine& engine, nlohmann::ordered_json& summary) {
    summary["coinsCollected"] = engine.counters().get("coinsCollected");
    summary["obstaclesBroken"] = engine.counters().get("obstaclesBroken");
    // Read when the summary is made, so a completion during the run already shows here.
    summary["storedLevel"] = engine.prefs().getInt(kLevelKey);
}

void SimStatus::reset() {}

} // namespace hr
