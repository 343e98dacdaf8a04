#include "platform/prefs/PrefStore.hpp"
#include "platform/core/Engine.hpp"

#include "platform/core/Log.hpp"

#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <ctime>
#include <limits>
#include <set>
#include <system_error>
#include <utility>

namespace hr {
namespace {

namespace fs = std::filesystem;

using Value = std::variant<std::int32_t, std::string>;
using ValueMap = std::map<std::string, Value, std::less<>>;

// Stamped into the file header ("HRPS") so that another program's database is never taken for ours.
constexpr std::int64_t kApplicationId = 0x48525053;
constexpr std::int64_t kSchemaVersion = 1;
// Long enough to ride out a backup tool reading the file, short enough not to stall start-up.
constexpr int kBusyTimeoutMs = 1000;
constexpr int kMaxAsideNames = 1000;
constexpr std::array<const char*, 3> kCompanionSuffixes = {"-wal", "-shm", "-journal"};

struct DbCloser {
    void operator()(sqlite3* db) const noexcept { sqlite3_close_v2(db); }
};
struct StatementFinalizer {
    void operator()(sqlite3_stmt* statement) const noexcept { sqlite3_finalize(statement); }
};
using DbHandle = std::unique_ptr<sqlite3, DbCloser>;
using Statement = std::unique_ptr<sqlite3_stmt, StatementFinalizer>;

enum class Problem {
    NotOurs,    // not SQLite, or SQLite without our marks or table
    Damaged,    // ours (or SQLite at least) but fails the integrity check
    CannotOpen, // something other than a file is in the way (a folder)
    Denied,     // a file we may not open (another user's, permissions)
    InUse,      // another process holds the lock
    Unwritable, // read-only file or medium, disk full, I/O error: the file itself may be fine
};

struct Failure {
    Problem problem;
    std::string detail;
};

// Problems with the file's content are cured by moving it aside; the others are about the
// environment, and moving a good file away would lose the player's settings.
bool curedByMovingAside(Problem problem) {
    return problem == Problem::NotOurs || problem == Problem::Damaged || problem == Problem::CannotOpen;
}

std::string describe(const Failure& failure) {
    switch (failure.problem) {
    case Problem::NotOurs:
        return "not a preference database (" + failure.detail + ")";
    case Problem::Damaged:
        return "damaged (" + failure.detail + ")";
    case Problem::CannotOpen:
    case Problem::Denied:
        return "cannot be opened (" + failure.detail + ")";
    case Problem::InUse:
        return "in use by another program (" + failure.detail + ")";
    case Problem::Unwritable:
        return "cannot be written (" + failure.detail + ")";
    }
    return failure.detail;
}

Failure sqliteFailure(sqlite3* db, int rc) {
    Problem problem = Problem::Unwritable;
    switch (rc & 0xff) {
    case SQLITE_NOTADB:
    case SQLITE_ERROR: // missing table or column: a schema that is not ours
        problem = Problem::NotOurs;
        break;
    case SQLITE_CORRUPT:
        problem = Problem::Damaged;
        break;
    case SQLITE_CANTOPEN:
        problem = Problem::CannotOpen;
        break;
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
        problem = Problem::InUse;
        break;
    default:
        break;
    }
    std::string detail = db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
    const int primary = rc & 0xff;
    if (db != nullptr && (primary == SQLITE_CANTOPEN || primary == SQLITE_IOERR)) {
        if (const int osError = sqlite3_system_errno(db); osError != 0)
            detail += ": " + std::generic_category().message(osError);
    }
    return {problem, std::move(detail)};
}

std::optional<Failure> prepare(sqlite3* db, const char* sql, Statement& out) {
    sqlite3_stmt* raw = nullptr;
    const int rc = sqlite3_prepare_v2(db, sql, -1, &raw, nullptr);
    out.reset(raw);
    if (rc != SQLITE_OK) return sqliteFailure(db, rc);
    return std::nullopt;
}

// Steps a prepared statement to completion, then makes it reusable.
std::optional<Failure> run(sqlite3* db, sqlite3_stmt* statement) {
    int rc = SQLITE_ROW;
    while (rc == SQLITE_ROW)
        rc = sqlite3_step(statement);
    std::optional<Failure> failure;
    if (rc != SQLITE_DONE) failure = sqliteFailure(db, rc);
    sqlite3_reset(statement);
    sqlite3_clear_bindings(statement);
    return failure;
}

// For fixed statements only (pragmas, schema): nothing in sql comes from a key or a value.
std::optional<Failure> runFixed(sqlite3* db, const char* sql) {
    Statement statement;
    if (auto failure = prepare(db, sql, statement)) return failure;
    return run(db, statement.get());
}

// The first column of the first row of a fixed query, as text.
std::optional<Failure> queryText(sqlite3* db, const char* sql, std::string& out) {
    Statement statement;
    if (auto failure = prepare(db, sql, statement)) return failure;
    const int rc = sqlite3_step(statement.get());
    if (rc == SQLITE_DONE) return Failure{Problem::NotOurs, std::string(sql) + " gave no answer"};
    if (rc != SQLITE_ROW) return sqliteFailure(db, rc);
    const auto* text = sqlite3_column_text(statement.get(), 0);
    out.assign(text != nullptr ? reinterpret_cast<const char*>(text) : "");
    return std::nullopt;
}

std::optional<Failure> queryInt(sqlite3* db, const char* sql, std::int64_t& out) {
    Statement statement;
    if (auto failure = prepare(db, sql, statement)) return failure;
    const int rc = sqlite3_step(statement.get());
    if (rc == SQLITE_DONE) return Failure{Problem::NotOurs, std::string(sql) + " gave no answer"};
    if (rc != SQLITE_ROW) return sqliteFailure(db, rc);
    out = sqlite3_column_int64(statement.get(), 0);
    return std::nullopt;
}

std::optional<Failure> checkIntegrity(sqlite3* db) {
    std::string verdict;
    if (auto failure = queryText(db, "PRAGMA quick_check(1)", verdict)) return failure;
    if (verdict != "ok") return Failure{Problem::Damaged, verdict};
    return std::nullopt;
}

enum class Layout { Empty, Ours };

std::optional<Failure> inspectLayout(sqlite3* db, Layout& layout) {
    std::int64_t applicationId = 0;
    std::int64_t version = 0;
    std::int64_t objects = 0;
    if (auto failure = queryInt(db, "PRAGMA application_id", applicationId)) return failure;
    if (auto failure = queryInt(db, "PRAGMA user_version", version)) return failure;
    if (auto failure = queryInt(db, "SELECT count(*) FROM sqlite_master", objects)) return failure;
    if (applicationId == 0 && version == 0 && objects == 0) {
        layout = Layout::Empty;
        return std::nullopt;
    }
    if (applicationId != kApplicationId) return Failure{Problem::NotOurs, "written by another program"};
    if (version != kSchemaVersion) {
        return Failure{Problem::NotOurs, "format version " + std::to_string(version) + ", this game reads " +
                                             std::to_string(kSchemaVersion)};
    }
    layout = Layout::Ours;
    return std::nullopt;
}

// Each value keeps the storage class it was bound with (the column has no declared type, so no
// affinity converts "42" to a number); that class is the value's type.
std::optional<Failure> createSchema(sqlite3* db) {
    for (const char* sql :
         {"CREATE TABLE prefs (key TEXT PRIMARY KEY NOT NULL, value NOT NULL) WITHOUT ROWID",
          "PRAGMA application_id = 1213354067", // kApplicationId
          "PRAGMA user_version = 1"}) {         // kSchemaVersion
        if (auto failure = runFixed(db, sql)) return failure;
    }
    return std::nullopt;
}

using KeySet = std::set<std::string, std::less<>>;

struct Loaded {
    ValueMap values;
    KeySet unreadable; // text keys whose value is of a type we do not store
    int ignored = 0;   // rows of a type we do not store (edited by hand, or by a future version)
};

std::optional<Failure> loadValues(sqlite3* db, Loaded& out) {
    Statement statement;
    if (auto failure = prepare(db, "SELECT key, value FROM prefs", statement)) return failure;
    sqlite3_stmt* row = statement.get();
    int rc = SQLITE_OK;
    while ((rc = sqlite3_step(row)) == SQLITE_ROW) {
        if (sqlite3_column_type(row, 0) != SQLITE_TEXT) {
            ++out.ignored;
            continue;
        }
        const auto* keyText = reinterpret_cast<const char*>(sqlite3_column_text(row, 0));
        if (keyText == nullptr) return sqliteFailure(db, SQLITE_NOMEM);
        std::string key(keyText, static_cast<std::size_t>(sqlite3_column_bytes(row, 0)));
        switch (sqlite3_column_type(row, 1)) {
        case SQLITE_INTEGER: {
            const std::int64_t number = sqlite3_column_int64(row, 1);
            if (number < std::numeric_limits<std::int32_t>::min() ||
                number > std::numeric_limits<std::int32_t>::max()) {
                ++out.ignored;
                out.unreadable.insert(std::move(key));
                break;
            }
            out.values.insert_or_assign(std::move(key), Value{static_cast<std::int32_t>(number)});
            break;
        }
        case SQLITE_TEXT: {
            const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(row, 1));
            if (text == nullptr) return sqliteFailure(db, SQLITE_NOMEM);
            out.values.insert_or_assign(
                std::move(key),
                Value{std::string(text, static_cast<std::size_t>(sqlite3_column_bytes(row, 1)))});
            break;
        }
        default:
            ++out.ignored;
            out.unreadable.insert(std::move(key));
            break;
        }
    }
    if (rc != SQLITE_DONE) return sqliteFailure(db, rc);
    return std::nullopt;
}

struct Connection {
    DbHandle db; // declared first so that the statements are finalized before it closes
    Statement begin;
    Statement commit;
    Statement rollback;
    Statement upsert;
    Statement erase;
    Statement eraseAll;

    void rollbackIfOpen() {
        if (db && rollback && sqlite3_get_autocommit(db.get()) == 0) run(db.get(), rollback.get());
    }
};

// SQLite's affinity for a declared column type: values bound to the column keep their class only when
// the affinity is BLOB (no type), and a key stays text only under TEXT affinity.
enum class Affinity { Integer, Text, Blob, Other };

Affinity affinityOf(std::string type) {
    std::transform(type.begin(), type.end(), type.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    const auto has = [&](const char* part) { return type.find(part) != std::string::npos; };
    if (has("INT")) return Affinity::Integer;
    if (has("CHAR") || has("CLOB") || has("TEXT")) return Affinity::Text;
    if (type.empty() || has("BLOB")) return Affinity::Blob;
    return Affinity::Other;
}

// A table with our marks may still have been made by hand with typed columns: every save into it would
// then fail, or come back as another type. Only a table the game can write as it needs counts as ours.
std::optional<Failure> checkColumns(sqlite3* db) {
    Statement statement;
    if (auto failure = prepare(db, "PRAGMA table_info(prefs)", statement)) return failure;
    sqlite3_stmt* row = statement.get();
    bool key = false;
    bool value = false;
    int rc = SQLITE_OK;
    while ((rc = sqlite3_step(row)) == SQLITE_ROW) {
        const auto* nameText = reinterpret_cast<const char*>(sqlite3_column_text(row, 1));
        const auto* typeText = reinterpret_cast<const char*>(sqlite3_column_text(row, 2));
        const std::string name = nameText != nullptr ? nameText : "";
        const std::string type = typeText != nullptr ? typeText : "";
        const bool required = sqlite3_column_int(row, 3) != 0 && sqlite3_column_type(row, 4) == SQLITE_NULL;
        const bool primary = sqlite3_column_int(row, 5) != 0;
        if (name == "key") {
            if (affinityOf(type) != Affinity::Text || !primary)
                return Failure{Problem::NotOurs, "its key column is declared \"" + type + "\""};
            key = true;
        } else if (name == "value") {
            if (affinityOf(type) != Affinity::Blob)
                return Failure{Problem::NotOurs, "its value column is declared \"" + type + "\""};
            value = true;
        } else if (required || primary) {
            return Failure{Problem::NotOurs, "it has a column \"" + name + "\" the game cannot fill"};
        }
    }
    if (rc != SQLITE_DONE) return sqliteFailure(db, rc);
    if (!key || !value) return Failure{Problem::NotOurs, "no such table: prefs"};
    return std::nullopt;
}

// Checks and reads a file of ours; creates our table first when the file is empty and creating is allowed.
std::optional<Failure> recognise(sqlite3* db, bool mayCreate, Loaded& loaded) {
    if (auto failure = checkIntegrity(db)) return failure;
    Layout layout = Layout::Empty;
    if (auto failure = inspectLayout(db, layout)) return failure;
    if (layout == Layout::Empty) {
        if (!mayCreate) return Failure{Problem::Unwritable, "empty and read-only"};
        if (auto failure = createSchema(db)) return failure;
    }
    if (auto failure = checkColumns(db)) return failure;
    return loadValues(db, loaded);
}

// Takes the write lock first, then checks, creates our table in an empty file and reads the values, all
// in one transaction: a second game starting at the same moment waits for it and never sees half a
// schema, and a kill mid-way leaves the file as it was.
std::optional<Failure> prepareForWriting(Connection& connection, Loaded& loaded) {
    sqlite3* db = connection.db.get();
    if (auto failure = prepare(db, "BEGIN IMMEDIATE", connection.begin)) return failure;
    if (auto failure = prepare(db, "COMMIT", connection.commit)) return failure;
    if (auto failure = prepare(db, "ROLLBACK", connection.rollback)) return failure;
    if (auto failure = run(db, connection.begin.get())) return failure;

    auto failure = [&]() -> std::optional<Failure> {
        if (auto recognised = recognise(db, true, loaded)) return recognised;
        if (auto prepared =
                prepare(db, "INSERT OR REPLACE INTO prefs (key, value) VALUES (?1, ?2)", connection.upsert)) {
            return prepared;
        }
        if (auto prepared = prepare(db, "DELETE FROM prefs WHERE key = ?1", connection.erase))
            return prepared;
        if (auto prepared = prepare(db, "DELETE FROM prefs", connection.eraseAll)) return prepared;
        return run(db, connection.commit.get());
    }();
    if (failure) {
        connection.rollbackIfOpen();
        return failure;
    }
    // Only now that the file is known to be ours. WAL commits are atomic and, with synchronous=FULL,
    // durable across power loss, not only a process kill. If WAL is refused (another game holds the
    // file this moment, or the medium cannot) the rollback journal stays in use, which is just as atomic.
    std::string journalMode;
    queryText(db, "PRAGMA journal_mode = WAL", journalMode);
    return runFixed(db, "PRAGMA synchronous = FULL");
}

struct Attempt {
    std::optional<Connection> connection; // set on success
    Loaded loaded;
    std::optional<Failure> failure;
    bool valuesRead = false; // on failure: loaded still holds the file's values
};

int openDatabase(const std::string& name, int flags, DbHandle& out) {
    sqlite3* raw = nullptr;
    const int rc = sqlite3_open_v2(name.c_str(), &raw, flags, nullptr);
    out.reset(raw);
    if (raw != nullptr) {
        sqlite3_extended_result_codes(raw, 1);
        sqlite3_busy_timeout(raw, kBusyTimeoutMs);
    }
    return rc;
}

Attempt attemptOpen(const fs::path& file) {
    Attempt attempt;
    Connection connection;
    const int rc = openDatabase(file.string(), SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, connection.db);
    if (rc != SQLITE_OK) {
        attempt.failure = sqliteFailure(connection.db.get(), rc);
        // A plain file SQLite may not open is the player's, kept from us by its owner or mode; only
        // something else in the way (a folder) is ours to move.
        std::error_code error;
        if (attempt.failure->problem == Problem::CannotOpen && fs::is_regular_file(file, error))
            attempt.failure->problem = Problem::Denied;
        return attempt;
    }
    if ((attempt.failure = prepareForWriting(connection, attempt.loaded))) {
        // Opened, so what SQLite could not open later is a companion file (the folder is read-only).
        if (attempt.failure->problem == Problem::CannotOpen) attempt.failure->problem = Problem::Unwritable;
        attempt.loaded = {};
        return attempt;
    }
    attempt.connection = std::move(connection);
    return attempt;
}

// A URI for file that SQLite reads without writing anything, not even its lock files.
std::string immutableUri(const fs::path& file) {
    std::string uri = "file:";
    for (const unsigned char c : fs::absolute(file).string()) {
        if (std::isalnum(c) != 0 || c == '/' || c == '.' || c == '-' || c == '_') {
            uri += static_cast<char>(c);
        } else {
            constexpr std::string_view kHex = "0123456789ABCDEF";
            uri += '%';
            uri += kHex[c >> 4];
            uri += kHex[c & 0xf];
        }
    }
    return uri + "?immutable=1";
}

// A sound file we may not write (read-only file or folder, disk full, locked, another user's) still gives
// this session the player's settings: read it read-only, and failing that as a snapshot that takes no
// locks and needs no companion files.
bool readWithoutWriting(const fs::path& file, Loaded& loaded) {
    const std::string plain = file.string();
    const std::string snapshot = immutableUri(file);
    for (const auto& [name, flags] : {std::pair{&plain, SQLITE_OPEN_READONLY},
                                      std::pair{&snapshot, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI}}) {
        DbHandle db;
        if (openDatabase(*name, flags, db) != SQLITE_OK) continue;
        Loaded read;
        if (runFixed(db.get(), "BEGIN")) continue;
        if (recognise(db.get(), false, read)) continue;
        loaded = std::move(read);
        return true;
    }
    return false;
}

bool pathExists(const fs::path& path) {
    std::error_code error;
    return fs::exists(fs::symlink_status(path, error));
}

fs::path withSuffix(const fs::path& path, std::string_view suffix) {
    fs::path result = path;
    result += suffix;
    return result;
}

// Renames file (and SQLite's companion files, which belong to it) to a free name beside it.
// Never overwrites and never deletes: the player may want the old file back.
std::optional<fs::path> moveAside(const fs::path& file, std::error_code& error) {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    std::array<char, 32> stamp{};
    std::strftime(stamp.data(), stamp.size(), "%Y%m%d-%H%M%S", &local);
    const std::string base = file.string() + ".corrupt-" + stamp.data();

    for (int attempt = 1; attempt <= kMaxAsideNames; ++attempt) {
        const fs::path aside = attempt == 1 ? fs::path(base) : fs::path(base + "-" + std::to_string(attempt));
        bool taken = pathExists(aside);
        for (const char* suffix : kCompanionSuffixes)
            taken = taken || pathExists(withSuffix(aside, suffix));
        if (taken) continue;
        // Companions first: a fresh database must never start next to the old one's write-ahead log.
        for (const char* suffix : kCompanionSuffixes) {
            const fs::path companion = withSuffix(file, suffix);
            if (!pathExists(companion)) continue;
            fs::rename(companion, withSuffix(aside, suffix), error);
            if (error) return std::nullopt;
        }
        fs::rename(file, aside, error);
        if (error) return std::nullopt;
        return aside;
    }
    error = std::make_error_code(std::errc::file_exists);
    return std::nullopt;
}

// SQLite's messages (the integrity report above all) may span lines; the log wants one.
void warn(std::string message) {
    std::replace_if(
        message.begin(), message.end(), [](char c) { return c == '\n' || c == '\r' || c == '\t'; }, ' ');
    logWarning(message);
}

std::string ignoredRowsWarning(const fs::path& file, int ignored) {
    return file.string() + ": ignored " + std::to_string(ignored) +
           (ignored == 1 ? " entry that is" : " entries that are") + " neither a 32-bit integer nor text";
}

template <class Map, class V> void assign(Map& map, std::string_view key, V&& value) {
    if (auto found = map.find(key); found != map.end()) {
        found->second = std::forward<V>(value);
    } else {
        map.emplace(std::string(key), std::forward<V>(value));
    }
}

std::optional<Failure> bindText(sqlite3* db, sqlite3_stmt* statement, int index, std::string_view text) {
    // SQLITE_STATIC: the bytes outlive the step, and run() clears the bindings right after it.
    const int rc =
        sqlite3_bind_text64(statement, index, text.data(), text.size(), SQLITE_STATIC, SQLITE_UTF8);
    if (rc != SQLITE_OK) return sqliteFailure(db, rc);
    return std::nullopt;
}

} // namespace

struct PrefStore::Database {
    Connection connection;
    fs::path file;
    bool onDisk = false;
};

PrefStore::PrefStore(std::unique_ptr<Database> database, ValueMap values, KeySet unreadableKeys,
                     std::optional<fs::path> aside)
    : database(std::move(database)), values(std::move(values)), unreadableKeys(std::move(unreadableKeys)),
      aside(std::move(aside)) {
    // Every key read has its entry, on disk already: storing it again later builds no entry.
    for (const auto& [key, value] : this->values)
        pending.emplace_hint(pending.end(), key, Change{std::nullopt, false});
}

PrefStore::PrefStore(PrefStore&& other) noexcept = default;
PrefStore& PrefStore::operator=(PrefStore&& other) noexcept = default;
PrefStore::~PrefStore() = default;

PrefStore PrefStore::open(const fs::path& file) {
    const std::string name = file.string();
    const auto memoryOnly = [](Loaded loaded, std::optional<fs::path> aside) {
        return PrefStore(nullptr, std::move(loaded.values), std::move(loaded.unreadable), std::move(aside));
    };
    const auto opened = [&](Attempt& attempt, std::optional<fs::path> aside) {
        if (attempt.loaded.ignored > 0) warn(ignoredRowsWarning(file, attempt.loaded.ignored));
        auto database = std::make_unique<Database>(Database{std::move(*attempt.connection), file, true});
        return PrefStore(std::move(database), std::move(attempt.loaded.values),
                         std::move(attempt.loaded.unreadable), std::move(aside));
    };
    constexpr std::string_view kNotKept = "; settings will not be kept until the game is closed";

    // A bare file name would reach SQLite as is, and ":memory:" means something else there.
    const fs::path target = file.has_parent_path() ? file : fs::path(".") / file;
    std::error_code error;
    fs::create_directories(target.parent_path(), error);
    if (error) {
        warn(name + ": cannot create its folder (" + error.message() + ")" + std::string(kNotKept));
        return memoryOnly({}, std::nullopt);
    }

    const bool existed = pathExists(target);
    Attempt first = attemptOpen(target);
    if (!first.failure) return opened(first, std::nullopt);
    if (!existed) {
        // SQLite's own errno here is from its read-only retry ("No such file"), not the real cause.
        std::string detail = first.failure->detail;
        if (access(target.parent_path().c_str(), W_OK | X_OK) != 0)
            detail = "its folder is not writable: " + std::generic_category().message(errno);
        warn(name + ": cannot create it (" + detail + ")" + std::string(kNotKept));
        return memoryOnly({}, std::nullopt);
    }
    if (!curedByMovingAside(first.failure->problem)) {
        // The file stays where it is: the trouble is with the place, not with what the file holds.
        first.valuesRead = readWithoutWriting(target, first.loaded);
        warn(name + ": " + describe(*first.failure) +
             (first.valuesRead
                  ? "; settings are read from it, but changes will not be kept until the game is "
                    "closed"
                  : std::string(kNotKept)));
        return memoryOnly(std::move(first.loaded), std::nullopt);
    }

    const std::optional<fs::path> aside = moveAside(target, error);
    if (!aside) {
        warn(name + ": " + describe(*first.failure) + "; cannot move it aside (" + error.message() + ")" +
             std::string(kNotKept));
        return memoryOnly({}, std::nullopt);
    }
    const std::string asideName = aside->filename().string();
    Attempt fresh = attemptOpen(target);
    if (fresh.failure) {
        warn(name + ": " + describe(*first.failure) + "; moved aside to " + asideName +
             ", but a fresh one cannot be created (" + fresh.failure->detail + ")" + std::string(kNotKept));
        return memoryOnly({}, aside);
    }
    warn(name + ": " + describe(*first.failure) + "; moved aside to " + asideName + " and started afresh");
    return opened(fresh, aside);
}

PrefStore PrefStore::inMemory() {
    Attempt attempt = attemptOpen(":memory:");
    if (attempt.failure) {
        warn("in-memory preference database: " + attempt.failure->detail);
        return PrefStore(nullptr, {}, {}, std::nullopt);
    }
    auto database = std::make_unique<Database>(Database{std::move(*attempt.connection), ":memory:", false});
    return PrefStore(std::move(database), {}, {}, std::nullopt);
}

std::int32_t PrefStore::getInt(std::string_view key) const {
    const auto found = values.find(key);
    if (found == values.end()) return 0;
    const auto* number = std::get_if<std::int32_t>(&found->second);
    return number != nullptr ? *number : 0;
}

std::string PrefStore::getString(std::string_view key) const {
    const auto found = values.find(key);
    if (found == values.end()) return {};
    const auto* text = std::get_if<std::string>(&found->second);
    return text != nullptr ? *text : std::string();
}

bool PrefStore::hasKey(std::string_view key) const {
    return values.find(key) != values.end();
}

bool PrefStore::holdsInt(std::string_view key) const {
    const auto found = values.find(key);
    return found != values.end() && std::holds_alternative<std::int32_t>(found->second);
}

bool PrefStore::unreadable(std::string_view key) const {
    return unreadableKeys.find(key) != unreadableKeys.end();
}

void PrefStore::setInt(std::string_view key, std::int32_t value) {
    forgetUnreadable(key);
    assign(values, key, Value{value});
    assign(pending, key, Change{std::optional<Value>(value)});
}

void PrefStore::setString(std::string_view key, std::string_view value) {
    forgetUnreadable(key);
    assign(values, key, Value{std::string(value)});
    assign(pending, key, Change{std::optional<Value>(std::string(value))});
}

void PrefStore::deleteKey(std::string_view key) {
    if (auto found = values.find(key); found != values.end()) values.erase(found);
    forgetUnreadable(key);
    assign(pending, key, Change{std::optional<Value>()});
}

void PrefStore::deleteAll() {
    values.clear();
    unreadableKeys.clear();
    pending.clear();
    clearFirst = true;
}

bool PrefStore::save() {
    if (!database) return false;
    const bool anyDue =
        std::any_of(pending.begin(), pending.end(), [](const auto& entry) { return entry.second.due; });
    if (!anyDue && !clearFirst) return true;

    Connection& connection = database->connection;
    sqlite3* db = connection.db.get();
    const auto failure = [&]() -> std::optional<Failure> {
        if (auto begun = run(db, connection.begin.get())) return begun;
        if (clearFirst) {
            if (auto cleared = run(db, connection.eraseAll.get())) return cleared;
        }
        for (const auto& [key, entry] : pending) {
            if (!entry.due) continue;
            const std::optional<Value>& change = entry.value;
            sqlite3_stmt* statement = change ? connection.upsert.get() : connection.erase.get();
            if (auto bound = bindText(db, statement, 1, key)) return bound;
            if (change) {
                if (const auto* number = std::get_if<std::int32_t>(&*change)) {
                    sqlite3_bind_int(statement, 2, *number);
                } else if (auto bound = bindText(db, statement, 2, std::get<std::string>(*change))) {
                    return bound;
                }
            }
            if (auto written = run(db, statement)) return written;
        }
        return run(db, connection.commit.get());
    }();

    if (failure) {
        // A failed bind leaves the statement holding pointers into pending; drop them.
        sqlite3_clear_bindings(connection.upsert.get());
        sqlite3_clear_bindings(connection.erase.get());
        connection.rollbackIfOpen();
        warn(database->file.string() + ": could not save settings (" + failure->detail +
             "); they stay in memory and the next save tries again");
        return false;
    }
    for (auto& [key, entry] : pending)
        entry.due = false;
    clearFirst = false;
    return true;
}

void PrefStore::forgetUnreadable(std::string_view key) {
    if (unreadableKeys.empty()) return;
    if (auto found = unreadableKeys.find(key); found != unreadableKeys.end()) unreadableKeys.erase(found);
}

bool PrefStore::persistent() const {
    return database != nullptr && database->onDisk;
}

std::optional<fs::path> PrefStore::movedAside() const {
    return aside;
}

} // namespace hr

namespace hr {

PrefStore& Engine::prefs() {
    return systemOr<PrefStore>(EngineSlot::Prefs,
                               [&] { return std::make_unique<PrefStore>(PrefStore::inMemory()); });
}

void Engine::setPrefs(std::unique_ptr<PrefStore> store) {
    if (store) setSystem(EngineSlot::Prefs, std::move(store));
}

} // namespace hr
