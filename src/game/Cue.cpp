/*
 * Plays a sound and sends the vibration that belongs to it, if it has one. Haptic::Count stands
 * for no vibration here, so it is filtered out before vibrate.
 */
#include "game/Cue.hpp"

#include "platform/audio/Audio.hpp"
#include "platform/core/Engine.hpp"
#include "platform/services/AppServices.hpp"

namespace hr {

void playCue(Engine& engine, Sound sound) {
    engine.audio().play(sound);
    Haptic moment = Haptic::Count;
    // There is no default label, so compilers can warn when a new Sound has no case.
    switch (sound) {
    case Sound::Coin:
    case Sound::Hourglass:
    case Sound::Chest:
        moment = Haptic::Pickup;
        break;
    case Sound::Break:
        moment = Haptic::Break;
        break;
    case Sound::GameOver:
        moment = Haptic::GameOver;
        break;
    case Sound::Thud:
        moment = Haptic::WallHit;
        break;
    case Sound::ObstacleTick: // twenty a second while an obstacle drains: felt, it would be a buzz
    case Sound::FormChange:
    case Sound::Button:
    case Sound::Count:
        break;
    }
    if (moment != Haptic::Count) engine.services().vibrate(moment);
}

} // namespace hr
