#pragma once

#include "platform/backend/headless/InputEvent.hpp"

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace hr {

class Engine;

/// Scripted input handed to the engine when its time (or its frame) comes: pointer presses, moves and
/// releases and axes into Input, presses of UI button actions, the app's pause notices and screen sizes.
class InputFeed {
public:
    InputFeed() = default;
    /// `events` sorted by time; an event bound to a frame sorts at that frame's start time.
    explicit InputFeed(std::vector<InputEvent> events) : events(std::move(events)) {}

    /// Feeds, in order, every event not fed yet whose time is at most `now` (to within 1e-9 s), or whose
    /// frame is at most `frame` (the frame about to run, 0 up). A button action no shown button is wired to
    /// is skipped with a warning.
    void feedDue(Engine& engine, double now, std::int64_t frame);
    /// True once every event has been fed.
    bool done() const { return next == events.size(); }

private:
    std::vector<InputEvent> events;
    std::size_t next = 0;
};

} // namespace hr
