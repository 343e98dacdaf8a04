#pragma once

#include "platform/core/Component.hpp"
#include "platform/core/NodeRef.hpp"
#include "platform/core/Ref.hpp"

#include <glm/glm.hpp>

#include <cstddef>
#include <string_view>
#include <vector>

namespace hr {

class TextLabel;

/// World labels that rise from a point in its node's frame and fade out (years lost or won, points): a
/// fixed pool of child nodes carrying TextLabels, made when the component starts and reused oldest first,
/// so a steady frame allocates nothing. Moves in real time: a label still rising when the game freezes (a
/// result screen, a pause) finishes and fades instead of hanging over the frozen view. Nothing is made, shown
/// or moved while no frames are drawn.
class FloatingLabels : public Component {
public:
    int capacity = 24;    ///< scene setting: labels rising at once; a new one takes the oldest's place
    float seconds = 0.9f; ///< scene setting: how long a label rises and fades
    float rise = 2.0f;    ///< scene setting: metres it rises in that time
    float size = 0.6f;    ///< scene setting: letter height, metres
    float spread = 1.2f;  ///< scene setting: metres labels shown in a row fan out sideways, by turns

    void start() override;
    void update() override;

    /// Shows `text` rising from `localPosition` (this node's frame) in `color`, `scale` times the letter
    /// height, drifting sideways towards +x (`side` 1) or -x (-1). Short texts ("-1", "+10") fit the
    /// label's own storage; returns false when no frames are drawn and so nothing is shown.
    bool show(std::string_view text, glm::vec3 localPosition, glm::vec4 color, float scale = 1.0f,
              float side = 1.0f);
    /// Labels rising now.
    int liveCount() const;
    /// Labels shown since the component started (tests, traces).
    unsigned shownCount() const { return shown; }
    /// The pool's nodes, made at start (empty in a run that draws nothing).
    std::size_t poolSize() const { return slots.size(); }

private:
    struct Slot {
        NodeRef node;
        Ref<TextLabel> label;
        glm::vec3 from{0.0f};
        float sideways = 0.0f; // metres it drifts along this node's x over its time
        float scale = 1.0f;
        glm::vec4 color{1.0f};
        float age = -1.0f; // seconds since shown, < 0 while free
    };
    void makePool();
    void place(Slot& slot);

    std::vector<Slot> slots;
    std::size_t next = 0;
    unsigned shown = 0;         // labels shown so far, for the fan's turns
    double lastRealTime = -1.0; // the clock's real time at the last update, < 0 before the first
};

} // namespace hr
