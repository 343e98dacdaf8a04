#pragma once

#include "platform/core/Component.hpp"
#include "platform/core/Ref.hpp"
#include "platform/core/Task.hpp"
#include "platform/core/TaskHandle.hpp"
#include "platform/core/TemplateRef.hpp"

#include <cstdint>
#include <optional>
#include <string_view>

namespace hr {

class AdultPlayerController;
class BabyPlayerController;
class FloatingLabels;
class ImageController;
class Node;
class PathFollower;
class TeenPlayerController;

/// Owns a run: the shared run state and tuning (static fields), the rule from age to form and age bar,
/// the hand-over between the three bodies, and the ways a run ends. One per level, on the player node,
/// whose children 0, 1 and 2 are the baby, teen and adult bodies.
class GameController : public Component {
public:
    enum class Form : std::int32_t {
        CrawlingBaby = 0,
        WalkingBaby = 1,
        Kid = 2,
        Teen = 3,
        PreAdult = 4,
        Adult = 5,
        BestAdult = 6
    };
    /// The three bodies, in the order of the player node's children.
    enum class Body : std::int32_t { Baby = 0, Teen = 1, Adult = 2 };

    // Tuning and run state shared by every component.
    static inline float maximumMoveAmout = 1200.0f;
    static inline float moveSpeed = 3.0f;
    static inline bool timeFlowing = false;
    static inline bool hitToWall = false;
    static inline bool gameOver = false;
    static inline int maxObstacleCount = 75;
    static inline float roadWidth = 11.0f;
    static inline Ref<GameController> instance;
    static inline Form preForm = Form::CrawlingBaby;
    static inline Form currentForm = Form::CrawlingBaby;
    static inline int age = 0;
    static inline int maxAge = 200;
    /// Years an hourglass adds (in the best adult's form only one).
    static constexpr int kHourglassYears = 10;
    static inline int walkingBabyAge = 20;
    static inline int kidAge = 40;
    static inline int teenAge = 60;
    static inline int preAdultAge = 90;
    static inline int adultAge = 120;
    static inline int bestAdultAge = 150;
    static inline int crawlingBabySpeed = 13;
    static inline int walkingBabySpeed = 14;
    static inline int kidSpeed = 16;
    static inline int teenSpeed = 18;
    static inline int preAdultSpeed = 20;
    static inline int adultSpeed = 22;
    static inline int bestAdultSpeed = 23;
    static inline Ref<BabyPlayerController> babyPlayerController;
    static inline Ref<TeenPlayerController> teenPlayerController;
    static inline Ref<AdultPlayerController> adultPlayerController;

    // Instance fields, in their declared order.
    TemplateRef collectEffect;    ///< scene setting: spawned where an hourglass is picked up
    TemplateRef formChangeEffect; ///< scene setting: spawned when the character switches bodies
    bool onBonusPart = false;
    TaskHandle finishAnimation;
    Ref<ImageController> imageController;
    Ref<FloatingLabels> yearLabels; ///< the "YearLabels" child, where gained and lost years rise

    void awake() override;
    void start() override;

    /// Takes a change of `age` into effect: form, age bar, evolution or body switch, end of the run.
    void ControlAge();
    void CollectHourglass(Node& hourglass);
    void GameFinish();
    void LevelComplete();
    void StopFinishAnimation();
    /// Shows a change of age rising from the active body ("-1", "+10"); drawn runs only, no rule reads it.
    void showYears(int change);

    /// True once this run has ended (game over or level completed); a second ending cannot happen.
    bool runEnded() const { return ended; }
    /// True once the run holds the character where it stands: the game is over, or the chest stopped it.
    static bool characterHeld();
    /// Sets the follow speed of the character; while it is held only a stop is taken.
    static void setRunSpeed(PathFollower* follower, float speed);
    /// Puts every static field back to its initial value (tests; a level's creation resets only the run
    /// state).
    static void resetStatics();
    /// The form whose band holds an age of 0 or more (the band tests in growing-up order).
    static Form formOf(int age);
    /// First age of a form's band.
    static int bandStart(Form form);
    /// Width of a form's band: the age bar's maximum in that form (BestAdult: up to maxAge).
    static int bandWidth(Form form);
    /// The follow speed of a form (the tuning speeds), as a float.
    static float speedOf(Form form);
    /// The body that serves a form: the baby up to WalkingBaby, the teen from Kid to PreAdult, the adult
    /// from Adult on.
    static Body bodyOf(Form form);
    /// The node of a body, or nullptr while its controller is not there.
    static Node* bodyNode(Body body);
    /// The body whose node is active in the hierarchy (the first of baby, teen, adult if several are);
    /// none while no body controller is there or active.
    static std::optional<Body> activeBody();

private:
    void SetImageFiller();
    void ChangeForm(std::string_view form);
    Task GameOver();
    Task FinishGameHelper();
    Task FinishAnimation();

    bool ended = false;
    bool chestReached = false;
};

/// Name of a form as the game writes it ("CrawlingBaby" ... "BestAdult").
const char* formName(GameController::Form form);
/// Name of a body as traces write it ("baby", "teen", "adult").
const char* bodyName(GameController::Body body);

} // namespace hr
