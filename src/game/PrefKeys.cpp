/*
 * Writes progress and the set-up flag together, so neither is stored alone.
 */
#include "game/PrefKeys.hpp"

#include "platform/prefs/PrefStore.hpp"

namespace hr {

void storeLevelReached(PrefStore& prefs, int level) {
    prefs.setInt(kLevelKey, level);
    prefs.setInt(kPrefsInitializedKey, 1);
}

} // namespace hr
