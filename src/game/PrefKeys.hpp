#pragma once

#include <string_view>

namespace hr {

class PrefStore;

// The keys the game keeps the player's progress and settings under. Saved stores carry these texts, so
// they never change.

/// The level the player has reached, 1 up (a level below 1 plays level 1).
inline constexpr std::string_view kLevelKey = "Level";
/// 1 once the first launch has set the store up; until then a launch starts the player at level 1.
inline constexpr std::string_view kPrefsInitializedKey = "PlayerPrefsInitialized";
/// "Disabled" mutes the game; anything else, or nothing stored, plays sound.
inline constexpr std::string_view kSoundKey = "Sound";
/// "Disabled" turns vibration off; anything else, or nothing stored, leaves it on.
inline constexpr std::string_view kVibrationKey = "Vibration";

/// Stores `level` as the level the player has reached, the first launch's set-up taken as done, so that
/// the next boot plays it. Not saved: the caller saves when the store should keep it.
void storeLevelReached(PrefStore& prefs, int level);

} // namespace hr
