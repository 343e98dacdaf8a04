#include "platform/backend/headless/HeadlessBackend.hpp"

#include "platform/core/Engine.hpp"

namespace hr {

void HeadlessBackend::attach(Engine& engine) {
    engine.setDrawing(drawn);
}

bool HeadlessBackend::pumpEvents(Engine& engine) {
    if (framesUsedUp()) return false;
    feed.feedDue(engine, elapsed, static_cast<std::int64_t>(frameCount));
    return true;
}

double HeadlessBackend::frameSeconds() {
    return frameCount < times.size() ? times[frameCount] : step;
}

void HeadlessBackend::present(Engine& /*engine*/) {
    // The same doubles in the same order as Engine::frame was given, so realTime() is the engine's real time.
    elapsed += frameSeconds();
    ++frameCount;
}

} // namespace hr
