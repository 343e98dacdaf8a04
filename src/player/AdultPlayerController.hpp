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

/// The adult body (forms Adult and BestAdult): looks ahead (not as BestAdult), then steers; as BestAdult
/// it breaks obstacles and walls on contact and counts its power-up down.
class AdultPlayerController : public Component {
public:
    float dragOrigin = 0.0f;
    TemplateRef timeFlow;                  ///< scene setting
    TemplateRef changeClothesEffect;       ///< scene setting
    std::vector<NodeRef> adultClothes;     ///< scene setting
    std::vector<NodeRef> bestAdultClothes; ///< scene setting

    void awake() override;
    void start() override;
    void update() override;
    void onEnable() override;
    void onDisable() override;
    void onTriggerEnter(Node& other) override;
    void onTriggerStay(Node& other) override;

    void EvaluateToAdult();
    void EvaluateToBestAdult();
    void StopBestAdultCountdown();
    /// Ends the time flow after the obstacle broke: the end-of-flow sequence runs as a task of this body.
    void EndTimeFlow();

    const NodeRef& currentObstacleNode() const { return currentObstacle; }
    const NodeRef& flowEffectNode() const { return flowEffect; }
    TaskHandle countDown() const { return decreaseCountCoroutine; }
    TaskHandle bestAdultCountdown() const { return bestAdultCountdownCoroutine; }
    Animator* animator() const;

    /// Seconds the outfit-change effect stays.
    static constexpr double kClothesEffectSeconds = 2.0;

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
    Task BestAdultCountdown();
    void BreakIfBestAdult(Node& other);
    void BreakObstacle(Node& obstacle);
    void BreakWall(Node& wall);

    float roadWidth = 0.0f;
    NodeRef flowEffect;
    NodeRef currentObstacle;
    Ref<Animator> anim;
    Ref<PathFollower> follower;
    TaskHandle decreaseCountCoroutine;
    bool steeringHeldBack = false; ///< the last frame step found the bodies held (a pause, the start panel)
    TaskHandle bestAdultCountdownCoroutine;
};

} // namespace hr
