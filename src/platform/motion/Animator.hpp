#pragma once

#include "platform/core/Component.hpp"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace hr {

/// An animation controller: named trigger, bool and integer parameters and a switch-off flag. The rig
/// reads them to move the node's parts; every change is recorded so tests and traces can read it.
class Animator : public Component {
public:
    enum class Kind : std::uint8_t { Trigger, Bool, Int, Enabled };
    /// One recorded change; its parameter's name is nameOf(change).
    struct Change {
        double gameTime;
        Kind kind;
        std::uint32_t name; // index into the names this animator has seen
        int value;
    };

    std::string rig = "none"; ///< scene setting: which procedural motion drives the parts

    /// Each takes room for a run's changes when it is made (a load or a spawn: a hidden figure starts only
    /// when it is first shown, mid-run), so that its first trigger in play allocates nothing.
    Animator();
    Animator(const Animator& other);
    Animator& operator=(const Animator&) = delete;

    void setTrigger(std::string_view name);
    void setBool(std::string_view name, bool value);
    void setInteger(std::string_view name, int value);
    bool getBool(std::string_view name) const;
    int getInteger(std::string_view name) const;
    /// Switches the controller off (true) or on; a switched-off controller moves nothing.
    void setEnabled(bool value);
    bool isEnabled() const { return on; }

    /// Every change in order (capped at the most recent kHistory). Recording allocates only past the room
    /// taken when it was made (kStartRoom changes, kStartNames names), which a run of a level does not reach.
    const std::vector<Change>& history() const { return changes; }
    /// The name of the parameter or trigger a change was about.
    const std::string& nameOf(const Change& change) const { return names[change.name]; }
    /// How often the trigger `name` fired.
    int triggerCount(std::string_view name) const;

    static constexpr std::size_t kHistory = 4096;
    static constexpr std::size_t kStartRoom = 256;
    static constexpr std::size_t kStartNames = 8;

private:
    struct Param {
        std::string name;
        Kind kind;
        int value;
    };
    Param* find(std::string_view name, Kind kind);
    const Param* find(std::string_view name, Kind kind) const;
    void record(Kind kind, std::string_view name, int value);

    std::uint32_t nameIndex(std::string_view name);
    void takeRoom();

    std::vector<Param> params;
    std::vector<Change> changes;
    std::vector<std::string> names; // every name a change was about, in first-use order
    bool on = true;
};

} // namespace hr
