#include "app/SimStatus.hpp"

#include "platform/Engine.hpp"
#include "platform/PrefStore.hpp"

#include <nlohmann/json.hpp>

namespace hr {

std::string SimStatus::outcome() {
    return "unfinished";
}

void SimStatus::addTraceKeys(Engine& engine, nlohmann::json& line) {
    line["timeScale"] = engine.time().timeScale();
}

void SimStatus::addSummaryKeys(Engine& engine, nlohmann::ordered_json& summary) {
    summary["storedLevel"] = engine.prefs().getInt("Level");
}

void SimStatus::reset() {}

} // namespace hr
