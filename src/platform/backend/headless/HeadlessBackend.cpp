/*
 * Replays scripted input against a clock that only present advances.
 */
#include "platform/backend/headless/HeadlessBackend.hpp"

#include "platform/core/Engine.hpp"

namespace hr {

void HeadlessBackend::attach(Engine& engine) {
    engine.setDrawing(drawn);
}

bool HeadlessBackend::pumpEvents(Engine& engine) {
    feed.feedDue(engine, elapsed);
    return true;
}

void HeadlessBackend::present(Engine& /*engine*/) {
    ++frameCount;
    // At 50 fps, three frames bring this to about 0.06.
    elapsed += step;
}

} // namespace hr
