#pragma once

#include "app/Game.hpp"
#include "game/GameController.hpp"
#include "player/AdultPlayerController.hpp"
#include "player/BabyPlayerController.hpp"
#include "player/TeenPlayerController.hpp"
#include "track/ObstacleController.hpp"
#include "ui/ButtonHandler.hpp"
#include "ui/CanvasesController.hpp"
#include "ui/GamePlayPanelController.hpp"
#include "ui/ImageController.hpp"
#include "ui/LevelSliderController.hpp"

#include "platform/core/ComponentRegistry.hpp"
#include "platform/core/Engine.hpp"
#include "platform/core/Node.hpp"
#include "platform/motion/Animator.hpp"
#include "platform/motion/PathFollower.hpp"
#include "platform/scene/SceneLoader.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace hr::testing {

/// A small level (tests/fixtures/game/level.json): a straight path along +Z, a road, the player node with
/// its three bodies, a camera and the age bar. Frames run at 1/120 s, where the game's waits are whole
/// frames.
class GameFixture : public ::testing::Test {
protected:
    static constexpr double kFrame = 1.0 / 120.0;

    ComponentRegistry registry;
    Engine engine;
    SceneLoader loader{registry, std::string(HR_FIXTURES) + "/game/templates"};

    void SetUp() override {
        resetGameStatics();
        registerAllComponents(registry);
        registry.install(engine.scene());
        engine.setRegistry(&registry);
        // The fixture is the whole build: the UI root's level choice keeps it as it is.
        engine.setSceneList({"Level0"});
        engine.setSceneBuilder([](Engine&, const std::string&, std::string&) { return true; });
        std::vector<LoadProblem> problems;
        ASSERT_TRUE(loader.load(engine.scene(), std::string(HR_FIXTURES) + "/game/level.json", problems))
            << (problems.empty() ? std::string("?") : problems.front().text());
        GamePlayPanelController::canMove = true;
        engine.frame(kFrame); // start() of everything
    }
    void TearDown() override { resetGameStatics(); }

    void frames(int n) {
        for (int i = 0; i < n; ++i)
            engine.frame(kFrame);
    }
    /// Runs frames until `done` holds or `limit` frames passed; returns whether it held.
    template <class Pred> bool runUntil(Pred done, int limit = 12000) {
        for (int i = 0; i < limit; ++i) {
            if (done()) return true;
            engine.frame(kFrame);
        }
        return done();
    }
    Node* spawn(const std::string& templ, const glm::vec3& position) {
        std::vector<LoadProblem> problems;
        const TemplateRef t = loader.templateNamed(engine.scene(), templ, problems);
        EXPECT_TRUE(t) << templ;
        return engine.scene().spawn(t, position, glm::quat(1, 0, 0, 0));
    }
    ObstacleController& obstacleAt(float z, int count, float x = 0.0f) {
        Node* n = spawn("Obstacle", {x, 1.0f, z});
        auto* o = n->getComponent<ObstacleController>();
        o->count = count;
        return *o;
    }
    GameController& gc() { return *GameController::instance.get(); }
    ButtonHandler& handler() { return *ButtonHandler::instance.get(); }
    BabyPlayerController& baby() { return *GameController::babyPlayerController.get(); }
    TeenPlayerController& teen() { return *GameController::teenPlayerController.get(); }
    AdultPlayerController& adult() { return *GameController::adultPlayerController.get(); }
    Node& player() { return *engine.scene().findWithTag("Player"); }
    PathFollower& follower() { return *player().getComponent<PathFollower>(); }
    ImageController& bar() { return *GameController::instance->imageController.get(); }
    Node& bodyNode(int i) { return *player().child(static_cast<std::size_t>(i)); }
    /// Which body is active: 0 baby, 1 teen, 2 adult; -1 none or several.
    int activeBody() {
        int found = -1;
        for (int i = 0; i < 3; ++i)
            if (bodyNode(i).activeInHierarchy()) {
                if (found >= 0) return -1;
                found = i;
            }
        return found;
    }
    /// Sets the age and the form it belongs to without running any change of form.
    void setAge(int age, GameController::Form form) {
        GameController::age = age;
        GameController::currentForm = form;
    }
    /// Puts the run into a form with the right body active (as if it had grown up there).
    void enterBody(int body) {
        for (int i = 0; i < 3; ++i)
            bodyNode(i).setActive(i == body);
    }
};

} // namespace hr::testing
