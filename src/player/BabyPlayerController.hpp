#pragma once

#include "platform/core/Component.hpp"
#include "platform/core/NodeRef.hpp"
#include "platform/core/Ref.hpp"
#include "platform/core/Task.hpp"
#include "platform/core/TaskHandle.hpp"
#include "platform/core/TemplateRef.hpp"

#include <string_view>
#include <vector>

namespace hr {

class Animator;
class PathFollower;

/// The baby body (forms CrawlingBaby and WalkingBaby): looks ahead, then steers; drains obstacles;
/// plays the game-over step when the run is lost.
class BabyPlayerController : public Component {
public:
    float dragOrigin = 0.0f;
    Ref<Animator> anim;
    Ref<PathFollower> follower;
    std::vector<NodeRef> crawlingBabyClothes; ///< scene setting
    std::vector<NodeRef> walkingBabyClothes;  ///< scene setting
    TemplateRef changeClothesEffect;          ///< scene setting
    TemplateRef timeFlow;                     ///< scene setting

    void awake() override;
    void start() override;
    void update() override;
    void onEnable() override;
    void onDisable() override;
    void onTriggerEnter(Node& other) override;

    void EvaluateToCrawlingBaby();
    void EvaluateToWalkingBaby();
    /// Ends the time flow after the obstacle broke: the end-of-flow sequence runs as a task of this body.
    void EndTimeFlow();
    /// The baby's part of the game-over sequence.
    void GameOver();

    // Read by tests and traces.
    const NodeRef& currentObstacleNode() const { return currentObstacle; }
    const NodeRef& flowEffectNode() const { return flowEffect; }
    TaskHandle countDown() const { return decreaseCountCoroutine; }

private:
    void ControlObstacles();
    void ManageControls();
    Task SpecifyObstacle(NodeRef obstacle);
    void ChangeObstacle(Node& newObstacle);
    void StopFlowingWithoutDestroy();
    void StartTimeFlow();
    Task EndTimeFlowSequence();
    void RestoreSpeed();
    void ChangeClothes(std::string_view form);
    void ClothesSituation(const std::vector<NodeRef>& clothes, bool activate);

    float roadWidth = 0.0f;
    NodeRef currentObstacle;
    NodeRef flowEffect;
    TaskHandle decreaseCountCoroutine;
    bool steeringHeldBack = false; ///< the last frame step found the bodies held (a pause, the start panel)
};

} // namespace hr
