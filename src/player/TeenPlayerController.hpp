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

/// The teen body (forms Kid, Teen and PreAdult): steers, then looks ahead; drains obstacles.
class TeenPlayerController : public Component {
public:
    float dragOrigin = 0.0f;
    TemplateRef timeFlow;                 ///< scene setting
    TemplateRef changeClothesEffect;      ///< scene setting
    std::vector<NodeRef> kidClothes;      ///< scene setting
    std::vector<NodeRef> teenClothes;     ///< scene setting
    std::vector<NodeRef> preAdultClothes; ///< scene setting

    void awake() override;
    void start() override;
    void update() override;
    void onEnable() override;
    void onDisable() override;
    void onTriggerEnter(Node& other) override;

    void EvaluateToKid();
    void EvaluateToTeen();
    void EvaluateToPreAdult();
    /// Ends the time flow after the obstacle broke: the end-of-flow sequence runs as a task of this body.
    void EndTimeFlow();

    const NodeRef& currentObstacleNode() const { return currentObstacle; }
    const NodeRef& flowEffectNode() const { return flowEffect; }
    TaskHandle countDown() const { return decreaseCountCoroutine; }
    Animator* animator() const;

private:
    void ControlObstacles();
    void ManageControls();
    Task SpecifyObstacle(NodeRef obstacle);
    void ChangeObstacle(Node& newObstacle);
    void StopFlowingWithoutDestroy();
    void StartTimeFlow();
    Task EndTimeFlowSequence();
    void RestoreSpeed();
    void Evaluate(std::string_view outfit, int speed);
    void ChangeClothes(std::string_view form);
    void ClothesSituation(const std::vector<NodeRef>& clothes, bool activate);

    float roadWidth = 0.0f;
    NodeRef flowEffect;
    NodeRef currentObstacle;
    Ref<Animator> anim;
    Ref<PathFollower> follower;
    TaskHandle decreaseCountCoroutine;
    bool steeringHeldBack = false; ///< the last frame step found the bodies held (a pause, the start panel)
};

} // namespace hr
