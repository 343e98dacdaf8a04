#pragma once

#include "platform/core/EngineSystem.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <variant>

namespace hr {

/// Player settings: 32-bit integers and strings by key, kept in memory, saved to SQLite. Main thread only.
class PrefStore final : public EngineSystem {
public:
    /// Opens file, creating it; never fails: bad files are moved aside, unusable places give memory only.
    static PrefStore open(const std::filesystem::path& file);
    /// A store on an SQLite in-memory database, for tests: save() works, nothing outlives the object.
    static PrefStore inMemory();

    /// Takes over other's database and values; other is left closed and memory-only.
    PrefStore(PrefStore&& other) noexcept;
    /// Closes this store (dropping its unsaved changes), then takes over other's database and values.
    PrefStore& operator=(PrefStore&& other) noexcept;
    /// Not copyable: one store owns its file.
    PrefStore(const PrefStore&) = delete;
    /// Not copyable: one store owns its file.
    PrefStore& operator=(const PrefStore&) = delete;
    /// Closes the file without saving: unsaved changes are lost, exactly as in a crash.
    ~PrefStore() override;

    /// The integer under key; 0 when the key is absent or holds a string. Allocates nothing.
    [[nodiscard]] std::int32_t getInt(std::string_view key) const;
    /// A copy of the string under key; "" when the key is absent or holds an integer.
    [[nodiscard]] std::string getString(std::string_view key) const;
    /// True when key holds a value of either type, saved or not. Allocates nothing.
    [[nodiscard]] bool hasKey(std::string_view key) const;
    /// True when key holds an integer, saved or not. Allocates nothing.
    [[nodiscard]] bool holdsInt(std::string_view key) const;
    /// True when the file held a value under key that is neither a 32-bit integer nor text (it reads as
    /// absent) and nothing has been stored under key since. Allocates nothing.
    [[nodiscard]] bool unreadable(std::string_view key) const;

    /// Stores value under key, replacing a value of either type; readable at once, on disk after save().
    /// Allocates nothing when key has been stored (or read from the file) before.
    void setInt(std::string_view key, std::int32_t value);
    /// Stores a copy of value under key, replacing a value of either type; on disk after save().
    void setString(std::string_view key, std::string_view value);
    /// Removes key (nothing happens when absent); the file follows with the next save().
    void deleteKey(std::string_view key);
    /// Removes every key; the file follows with the next save().
    void deleteAll();

    /// Writes all changes in one transaction; false (one warning, changes kept for a retry) on failure.
    bool save();

    /// True when saved values reach a file that a later open() reads back (false: memory only).
    [[nodiscard]] bool persistent() const;
    /// Where open() moved a damaged or foreign file, when it did.
    [[nodiscard]] std::optional<std::filesystem::path> movedAside() const;

private:
    struct Database;
    using Value = std::variant<std::int32_t, std::string>;
    using ValueMap = std::map<std::string, Value, std::less<>>;
    // A key's last change: nullopt marks a deletion. Saved entries stay (not due), so that setting a key
    // again, as every finished level does, finds its entry and allocates nothing.
    struct Change {
        std::optional<Value> value;
        bool due = true; // not yet on disk
    };
    using PendingMap = std::map<std::string, Change, std::less<>>;

    using KeySet = std::set<std::string, std::less<>>;

    PrefStore(std::unique_ptr<Database> database, ValueMap values, KeySet unreadableKeys,
              std::optional<std::filesystem::path> aside);

    void forgetUnreadable(std::string_view key);

    std::unique_ptr<Database> database; // null: memory only
    ValueMap values;
    KeySet unreadableKeys; // read from the file but dropped: see unreadable()
    PendingMap pending;
    bool clearFirst = false; // deleteAll() since the last save: wipe the table before writing pending
    std::optional<std::filesystem::path> aside;
};

} // namespace hr
