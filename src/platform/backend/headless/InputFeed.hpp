#pragma once

#include "platform/backend/headless/InputEvent.hpp"

#include <cstddef>
#include <utility>
#include <vector>

namespace hr {

class Engine;

/// Scripted input handed to the engine when its time comes: pointer presses, moves and releases into
/// Input, presses of UI button actions, and the app's pause notices.
class InputFeed {
public:
    InputFeed() = default;
    /// `events` sorted by time.
    explicit InputFeed(std::vector<InputEvent> events) : events(std::move(events)) {}

    /// Feeds, in order, every event not fed yet whose time is at most `now` (to within 1e-9 s). A button
    /// action no shown button is wired to is skipped with a warning.
    void feedDue(Engine& engine, double now);
    /// True once every event has been fed.
    bool done() const { return next == events.size(); }

private:
    std::vector<InputEvent> events;
    std::size_t next = 0;
};

} // namespace hr
