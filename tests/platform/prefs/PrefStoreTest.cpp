/*
 * Runs PrefStore against real SQLite files, in a temporary folder made fresh for each file-based
 * test, and checks what it holds in memory, what save() puts on disk and what it logs. Most tests
 * arrange a file, change and save a store in an inner scope, let that store be destroyed, and then
 * open the path again to see what was kept. Files in states the store would not produce are made
 * from raw bytes or through a second SQLite connection. Log text is checked as strictly as values:
 * silence when all is well, one line when something is wrong. Parameterized suites run one body
 * over tables of changes, damages, blocked places and refused opens.
 */
#include "platform/prefs/PrefStore.hpp"
#include "tests/support/AllocationScope.hpp"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <ctime>
#include <fstream>
#include <functional>
#include <iterator>
#include <limits>
#include <memory>
#include <ostream>
#include <string>
#include <type_traits>
#include <variant>
#include <vector>

namespace hr {
namespace {

namespace fs = std::filesystem;

// A store changes hands by move alone; openLogged() depends on that to pass one out inside a
// struct.
static_assert(!std::is_copy_constructible_v<PrefStore> && !std::is_copy_assignable_v<PrefStore>);
// A move that cannot throw means a handover cannot stop halfway; MovedStoreKeepsItsFile checks
// what such a move carries along.
static_assert(std::is_nothrow_move_constructible_v<PrefStore> &&
              std::is_nothrow_move_assignable_v<PrefStore>);

// The member order matters: openLogged() fills the members in this order, and the tests unpack
// them as [store, log].
struct Opened {
    PrefStore store;
    std::string log;
};

// Braced initializers run left to right, so the store is moved out first and the capture ends
// last. GoogleTest allows one stderr capture at a time, so this must not be called inside
// stderrOf().
Opened openLogged(const fs::path& file) {
    testing::internal::CaptureStderr();
    PrefStore store = PrefStore::open(file);
    return {std::move(store), testing::internal::GetCapturedStderr()};
}

// The return value is the captured text, so an action hands back its own result through a variable
// it captures by reference, as the save() calls below do.
template <class Action> std::string stderrOf(Action&& action) {
    testing::internal::CaptureStderr();
    action();
    return testing::internal::GetCapturedStderr();
}

// Counts newline characters: an empty log gives 0, and a last line without its newline is not
// counted. A result of 1 therefore means exactly one finished line.
long lineCount(const std::string& log) {
    return std::count(log.begin(), log.end(), '\n');
}

// An empty part is found in every text, so a check is only worth something with a non-empty
// phrase.
bool contains(const std::string& text, std::string_view part) {
    return text.find(part) != std::string::npos;
}

// Replaces what the file held. Binary mode and an explicit length keep NUL bytes and line ends as
// given; the parent folder must already exist.
void writeFile(const fs::path& file, std::string_view bytes) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Stream buffer iterators skip no whitespace, so the result can be compared byte for byte. A file
// that cannot be opened reads as "", just like an empty one.
std::string readFile(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Direct access for setting up files the store itself would never write.
class RawDatabase {
public:
    // Plain sqlite3_open() creates a missing file, which the damage cases below use to build
    // databases from nothing. The handle goes into db at once so that it is closed whatever
    // happens later.
    explicit RawDatabase(const fs::path& file) {
        sqlite3* raw = nullptr;
        sqlite3_open(file.c_str(), &raw);
        db.reset(raw);
        // Waits up to 5 seconds for another connection's lock, such as that of a store still open
        // in the same test, instead of failing at once as busy.
        sqlite3_busy_timeout(raw, 5000);
    }
    // Runs several statements separated by semicolons and stops at the first that fails. A failure
    // is recorded without ending the test.
    void exec(const char* sql) {
        char* error = nullptr;
        const int rc = sqlite3_exec(db.get(), sql, nullptr, nullptr, &error);
        EXPECT_EQ(rc, SQLITE_OK) << sql << ": " << (error != nullptr ? error : "");
        // SQLite allocated the message, so SQLite must free it; after success the pointer is null
        // and this does nothing.
        sqlite3_free(error);
    }

private:
    struct Closer {
        void operator()(sqlite3* handle) const { sqlite3_close(handle); }
    };
    // Closing the connection rolls back a transaction still open, so no lock outlives this object.
    std::unique_ptr<sqlite3, Closer> db;
};

// Several pages' worth, so that cutting or scrambling the file hits live table pages.
void saveEntries(const fs::path& file, int count) {
    // The store is destroyed when the function returns, so callers damage a file this store no
    // longer has open. With a count of 400 the values alone take 400 * 200 = 80,000 bytes.
    PrefStore store = PrefStore::open(file);
    for (int i = 0; i < count; ++i)
        store.setString("entry-" + std::to_string(i), std::string(200, static_cast<char>('a' + i % 26)));
    // A fatal assertion leaves only this helper, not the test that called it.
    ASSERT_TRUE(store.save());
}

// A read-only folder in dir, or nothing when this process may write there anyway (root).
std::optional<fs::path> lockedFolder(const fs::path& dir, std::string_view contents = {}) {
    const fs::path folder = dir / "locked";
    fs::create_directory(folder);
    // The contents must go in before the write permission is taken away in the next step.
    if (!contents.empty()) writeFile(folder / "prefs.db", contents);
    // Read and execute stay, so a file inside can still be found, opened and listed; only
    // creating, renaming and removing entries is refused.
    fs::permissions(folder, fs::perms::owner_read | fs::perms::owner_exec);
    // Asks the system instead of testing for root by user id. Callers skip their case when nothing
    // comes back.
    if (access(folder.c_str(), W_OK) == 0) return std::nullopt;
    return folder;
}

// Gives each test a folder of its own, so tests can run side by side and leftovers of one cannot
// change the result of another.
class PrefStoreFile : public testing::Test {
protected:
    void SetUp() override {
        // mkdtemp() overwrites the six X characters in place, so it needs a writable buffer, and
        // the string holds the real folder name afterwards.
        std::string pattern = (fs::temp_directory_path() / "hr-prefs-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir = pattern;
    }
    // Uses the error_code overloads throughout, so that a permission or removal that fails does
    // not throw out of the teardown.
    void TearDown() override {
        std::error_code error;
        // Some tests lock folders; unlock them so that they can be removed.
        fs::permissions(dir, fs::perms::owner_all, fs::perm_options::add, error);
        // The iterator yields a folder before it goes down into it, so the permissions added in
        // the body are in force by the time its contents are read.
        for (const auto& entry : fs::recursive_directory_iterator(dir, error)) {
            if (entry.is_directory(error))
                fs::permissions(entry.path(), fs::perms::owner_all, fs::perm_options::add, error);
        }
        fs::remove_all(dir, error);
    }
    // Only names the path; nothing exists there until a test or a store creates it.
    fs::path file() const { return dir / "prefs.db"; }

    fs::path dir;
};

using Value = std::variant<std::int32_t, std::string>;
// The alternative held by the variant decides which setter writes the entry and which getter must
// return it.
struct Entry {
    std::string key;
    Value value;
};

// Also checks the opposite getter for each entry: the type is part of what must survive, so a text
// reads as 0 through getInt() and a number as "" through getString().
TEST_F(PrefStoreFile, ValuesAndAwkwardKeysSurviveReopen) {
    using namespace std::string_literals;
    // The keys "nul" and "nul\0inside" are the same up to the NUL byte. If keys were cut there,
    // the second would replace the first, and neither the number 6 nor the longer key would be
    // found. The last entry has a key and a value that are each larger than a 4096-byte page.
    const std::vector<Entry> entries = {
        {"plain", 7},
        {"negative", -12345},
        {"min", std::numeric_limits<std::int32_t>::min()},
        {"max", std::numeric_limits<std::int32_t>::max()},
        {"zero", 0},
        {"text", "hello"s},
        {"empty text", ""s},
        {"digits", "42"s}, // must stay text, not become the number 42
        {"it's", 1},
        {"say \"hi\"", 2},
        {"'); DROP TABLE prefs; --", 3},
        {"100%_done", 4},
        {"back\\slash", 5},
        {"nul", 6},
        {"nul\0inside"s, "a\0b"s},
        {"", "empty key"s},
        {"höhe 高さ 🏃", "ünïcödé ✓"s},
        {"line\nbreak", "tab\there"s},
        {std::string(5000, 'k'), std::string(100000, 'v')},
    };
    {
        PrefStore store = PrefStore::open(file());
        for (const auto& [key, value] : entries) {
            if (const auto* number = std::get_if<std::int32_t>(&value)) {
                store.setInt(key, *number);
            } else {
                store.setString(key, std::get<std::string>(value));
            }
        }
        ASSERT_TRUE(store.save());
    }

    // A second store on the same path sees only what save() wrote, and opening a healthy file must
    // be silent.
    auto [store, log] = openLogged(file());
    EXPECT_EQ(log, "");
    EXPECT_TRUE(store.persistent());
    EXPECT_FALSE(store.movedAside());
    for (std::size_t i = 0; i < entries.size(); ++i) {
        SCOPED_TRACE("entry " + std::to_string(i));
        const auto& [key, value] = entries[i];
        EXPECT_TRUE(store.hasKey(key));
        if (const auto* number = std::get_if<std::int32_t>(&value)) {
            EXPECT_EQ(store.getInt(key), *number);
            // For the entry "digits" the other branch matters most: "42" must not be converted, so
            // getInt() gives 0 there.
            EXPECT_EQ(store.getString(key), "");
        } else {
            EXPECT_EQ(store.getString(key), std::get<std::string>(value));
            EXPECT_EQ(store.getInt(key), 0);
        }
    }
}

TEST(PrefStore, AbsentKeysAndOtherTypesReadAsDefaults) {
    PrefStore store = PrefStore::inMemory();
    EXPECT_FALSE(store.hasKey("missing"));
    EXPECT_EQ(store.getInt("missing"), 0);
    EXPECT_EQ(store.getString("missing"), "");

    // The text looks like a number on purpose: getInt() must give the default 0, not 7.
    store.setString("name", "7");
    store.setInt("count", 5);
    EXPECT_EQ(store.getInt("name"), 0);
    EXPECT_EQ(store.getString("name"), "7");
    EXPECT_EQ(store.getString("count"), "");
    EXPECT_EQ(store.getInt("count"), 5);

    store.setInt("name", 9); // a new type replaces the old one
    EXPECT_EQ(store.getString("name"), "");
    EXPECT_EQ(store.getInt("name"), 9);

    store.deleteKey("count");
    // Deleting a key that was never stored is allowed and has no effect.
    store.deleteKey("never there");
    EXPECT_FALSE(store.hasKey("count"));
    EXPECT_EQ(store.getInt("count"), 0);

    // A store made by inMemory() reports success although nothing is kept. A store that was meant
    // to have a file and lost it returns false instead, as PrefStoreFallback checks.
    EXPECT_TRUE(store.save());
    EXPECT_FALSE(store.persistent());
    EXPECT_EQ(store.getInt("name"), 9);
}

// Destroying a store must not save it: values set, keys deleted and a full clear are each dropped
// when save() was not called.
TEST_F(PrefStoreFile, UnsavedChangesAreVisibleButDieWithTheStore) {
    {
        PrefStore store = PrefStore::open(file());
        store.setInt("a", 1);
        store.setString("b", "one");
        ASSERT_TRUE(store.save());
    }
    {
        PrefStore store = PrefStore::open(file());
        store.setInt("a", 2);
        store.deleteKey("b");
        store.setString("new", "x");
        EXPECT_EQ(store.getInt("a"), 2);
        EXPECT_FALSE(store.hasKey("b"));
        EXPECT_EQ(store.getString("new"), "x");
    }
    {
        // Shows that the second store left no trace, then makes a change of its own, the clear,
        // that must be lost in the same way.
        PrefStore store = PrefStore::open(file());
        EXPECT_EQ(store.getInt("a"), 1);
        EXPECT_EQ(store.getString("b"), "one");
        EXPECT_FALSE(store.hasKey("new"));
        store.deleteAll();
        EXPECT_FALSE(store.hasKey("a"));
    }
    PrefStore store = PrefStore::open(file());
    EXPECT_EQ(store.getInt("a"), 1);
    EXPECT_EQ(store.getString("b"), "one");
}

TEST_F(PrefStoreFile, SavedDeletionsAndClearsSurviveReopen) {
    {
        PrefStore store = PrefStore::open(file());
        store.setInt("a", 1);
        store.setString("b", "two");
        store.setInt("c", 3);
        ASSERT_TRUE(store.save());
        // "b" is already in the file, so its row has to be removed there. "short-lived" comes and
        // goes between two saves, so the file must end up without it.
        store.deleteKey("b");
        store.setInt("short-lived", 5);
        store.deleteKey("short-lived");
        ASSERT_TRUE(store.save());
    }
    {
        PrefStore store = PrefStore::open(file());
        EXPECT_EQ(store.getInt("a"), 1);
        EXPECT_FALSE(store.hasKey("b"));
        EXPECT_FALSE(store.hasKey("short-lived"));
        EXPECT_EQ(store.getInt("c"), 3);
        // Writes after a clear must land after it in the file too.
        store.deleteAll();
        store.setInt("d", 4);
        ASSERT_TRUE(store.save());
    }
    PrefStore store = PrefStore::open(file());
    EXPECT_FALSE(store.hasKey("a"));
    EXPECT_FALSE(store.hasKey("c"));
    EXPECT_EQ(store.getInt("d"), 4);
}

// A save is all or nothing: after a failure the file is as before, the store still shows its new
// values, and a later save() writes them without their being set again.
TEST_F(PrefStoreFile, FailedSaveCommitsNothingKeepsChangesAndRetries) {
    PrefStore store = PrefStore::open(file());
    store.setInt("a", 1);
    ASSERT_TRUE(store.save());

    // Fails the save part-way: "a" and "b" are written before "poison" is refused.
    RawDatabase raw(file());
    // RAISE(ABORT) undoes only the failing statement and leaves the transaction open, so the rows
    // written before it disappear only if the store rolls back.
    raw.exec("CREATE TRIGGER refuse BEFORE INSERT ON prefs WHEN NEW.key = 'poison' "
             "BEGIN SELECT RAISE(ABORT, 'refused by the test'); END");
    store.setInt("a", 2);
    store.setString("b", "new");
    store.setInt("poison", 1);
    store.setInt("z", 26);
    // Starts as the opposite of the expected result, so the check cannot pass unless the action
    // really ran.
    bool saved = true;
    const std::string log = stderrOf([&] { saved = store.save(); });
    EXPECT_FALSE(saved);
    EXPECT_EQ(lineCount(log), 1) << log;
    EXPECT_TRUE(contains(log, file().string())) << log;
    EXPECT_TRUE(contains(log, "refused by the test")) << log;
    EXPECT_EQ(store.getInt("a"), 2);
    EXPECT_EQ(store.getString("b"), "new");
    {
        // A separate store reads what is committed: "a" is still 1, so the 2 written before the
        // refusal was undone.
        PrefStore onDisk = PrefStore::open(file());
        EXPECT_EQ(onDisk.getInt("a"), 1);
        EXPECT_FALSE(onDisk.hasKey("b"));
        EXPECT_FALSE(onDisk.hasKey("z"));
    }

    // Dropping the trigger needs the write lock, so this statement would fail as busy if the
    // failed save had left its transaction open.
    raw.exec("DROP TRIGGER refuse");
    // Nothing was set since the failure, so the four values checked next can only come from
    // changes the store had kept pending.
    EXPECT_TRUE(store.save());
    PrefStore onDisk = PrefStore::open(file());
    EXPECT_EQ(onDisk.getInt("a"), 2);
    EXPECT_EQ(onDisk.getString("b"), "new");
    EXPECT_EQ(onDisk.getInt("poison"), 1);
    EXPECT_EQ(onDisk.getInt("z"), 26);
}

// A key changed again after a save (as every finished level stores the level reached) reaches the file at
// the next save, from the same store or from one that read the first change back.
struct ChangeAgain {
    // Becomes part of the test name, so it must be unique and made of letters, digits and
    // underscores.
    std::string name;
    std::function<void(PrefStore&)> first;
    std::function<void(PrefStore&)> second;
    // Takes a const store: the check can read but cannot repair what it is about to judge.
    std::function<void(const PrefStore&)> expect;
    // False makes both changes through one store; true closes it after the first save, so the
    // second change meets a key that was read from the file.
    bool reopenBetween = false;
};

// GoogleTest finds this by argument-dependent lookup and prints the name in place of the raw bytes
// of the struct.
void PrintTo(const ChangeAgain& c, std::ostream* os) {
    *os << c.name;
}

class PrefStoreChangeAgain : public PrefStoreFile, public testing::WithParamInterface<ChangeAgain> {};

TEST_P(PrefStoreChangeAgain, TheSecondChangeIsOnDiskAfterTheNextSave) {
    const ChangeAgain& c = GetParam();
    {
        PrefStore store = PrefStore::open(file());
        c.first(store);
        ASSERT_TRUE(store.save());
        if (!c.reopenBetween) {
            c.second(store);
            ASSERT_TRUE(store.save());
        }
    }
    if (c.reopenBetween) {
        PrefStore store = PrefStore::open(file());
        c.second(store);
        ASSERT_TRUE(store.save());
    }
    // The temporary store lives until the end of this statement, long enough for the check to use
    // it.
    c.expect(PrefStore::open(file()));
}

// The rows cover the ways a key can change between two saves: same type, other type, removal and
// return. The last two pass true and go through a fresh store.
INSTANTIATE_TEST_SUITE_P(
    PrefStore, PrefStoreChangeAgain,
    testing::Values(ChangeAgain{"IntThenInt", [](PrefStore& s) { s.setInt("Level", 1); },
                                [](PrefStore& s) { s.setInt("Level", 2); },
                                [](const PrefStore& s) { EXPECT_EQ(s.getInt("Level"), 2); }},
                    ChangeAgain{"IntThenString", [](PrefStore& s) { s.setInt("Level", 1); },
                                [](PrefStore& s) { s.setString("Level", "two"); },
                                [](const PrefStore& s) { EXPECT_EQ(s.getString("Level"), "two"); }},
                    ChangeAgain{"StringThenDeleted", [](PrefStore& s) { s.setString("Sound", "Disabled"); },
                                [](PrefStore& s) { s.deleteKey("Sound"); },
                                [](const PrefStore& s) { EXPECT_FALSE(s.hasKey("Sound")); }},
                    ChangeAgain{"DeletedThenInt",
                                [](PrefStore& s) {
                                    // Set and deleted before the first save, so the second change
                                    // has to add the key to a file that does not hold it.
                                    s.setInt("Level", 1);
                                    s.deleteKey("Level");
                                },
                                [](PrefStore& s) { s.setInt("Level", 3); },
                                [](const PrefStore& s) { EXPECT_EQ(s.getInt("Level"), 3); }},
                    ChangeAgain{"ReadBackThenInt", [](PrefStore& s) { s.setInt("Level", 1); },
                                [](PrefStore& s) { s.setInt("Level", 4); },
                                [](const PrefStore& s) { EXPECT_EQ(s.getInt("Level"), 4); }, true},
                    ChangeAgain{"ReadBackThenDeleted", [](PrefStore& s) { s.setInt("Level", 1); },
                                [](PrefStore& s) { s.deleteKey("Level"); },
                                [](const PrefStore& s) { EXPECT_FALSE(s.hasKey("Level")); }, true}),
    [](const testing::TestParamInfo<ChangeAgain>& info) { return info.param.name; });

// What a save wrote is not written again by the saves after it: a value changed in the file meanwhile
// (another copy of the game) stays as it is unless this store changes that key again.
TEST_F(PrefStoreFile, ASaveWritesOnlyWhatChangedSinceTheLastOne) {
    PrefStore store = PrefStore::open(file());
    store.setInt("a", 1);
    ASSERT_TRUE(store.save());
    RawDatabase raw(file());
    // Changes the row behind the store's back: the file now says 7 while the store still holds 1.
    // Had the next save written every known key, "a" would be back at 1.
    raw.exec("UPDATE prefs SET value = 7 WHERE key = 'a'");
    store.setInt("b", 2);
    ASSERT_TRUE(store.save());
    PrefStore onDisk = PrefStore::open(file());
    EXPECT_EQ(onDisk.getInt("a"), 7);
    EXPECT_EQ(onDisk.getInt("b"), 2);
}

#if defined(HR_COUNTS_ALLOCATIONS)
// Covers the two ways a key becomes known: read at open, and stored then saved by the same store.
// The keys have 22 and 26 characters, more than the 15 that libstdc++ keeps inside a std::string,
// so a temporary string built from either would allocate there and be counted.
TEST_F(PrefStoreFile, StoringAnIntegerUnderAKnownKeyAllocatesNothing) {
    {
        PrefStore first = PrefStore::open(file());
        first.setInt("PlayerPrefsInitialized", 1);
        ASSERT_TRUE(first.save());
    }
    PrefStore store = PrefStore::open(file());
    store.setInt("LevelReachedAfterTheFinish", 1);
    ASSERT_TRUE(store.save());
    // Created after the opening and saving above so that their allocations stay out of the count.
    AllocationScope scope;
    if (!scope.available) GTEST_SKIP() << "the sanitizer runtime offers no allocation hooks";
    store.setInt("PlayerPrefsInitialized", 2);     // read from the file
    store.setInt("LevelReachedAfterTheFinish", 2); // stored and saved by this store
    EXPECT_EQ(scope.allocations(), 0);
}
#endif

// The unsaved "a" has to travel through a move construction and then a move assignment onto a
// store that had no file. Both moved-from stores are destroyed at the end of the block and must
// not disturb the file.
TEST_F(PrefStoreFile, MovedStoreKeepsItsFile) {
    {
        PrefStore first = PrefStore::open(file());
        first.setInt("a", 1);
        PrefStore second = std::move(first);
        PrefStore third = PrefStore::inMemory();
        third = std::move(second);
        third.setInt("b", 2);
        EXPECT_TRUE(third.persistent());
        EXPECT_TRUE(third.save());
    }
    PrefStore store = PrefStore::open(file());
    EXPECT_EQ(store.getInt("a"), 1);
    EXPECT_EQ(store.getInt("b"), 2);
}

// Neither "a" nor "a/b" exists beforehand, so open() has to create two levels, and without a
// warning.
TEST_F(PrefStoreFile, CreatesMissingFolders) {
    const fs::path nested = dir / "a" / "b" / "prefs.db";
    {
        auto [store, log] = openLogged(nested);
        EXPECT_EQ(log, "");
        EXPECT_TRUE(store.persistent());
        store.setInt("k", 1);
        ASSERT_TRUE(store.save());
    }
    EXPECT_EQ(PrefStore::open(nested).getInt("k"), 1);
}

// SQLite itself treats a file of zero bytes as a new, empty database, so there is no damage to
// report and nothing to move aside.
TEST_F(PrefStoreFile, EmptyFileIsTakenAsNew) {
    writeFile(file(), "");
    auto [store, log] = openLogged(file());
    EXPECT_EQ(log, "");
    EXPECT_FALSE(store.movedAside());
    store.setInt("k", 1);
    EXPECT_TRUE(store.save());
}

TEST_F(PrefStoreFile, LockedFileIsReadButNeitherMovedNorWritten) {
    {
        PrefStore store = PrefStore::open(file());
        store.setInt("volume", 70);
        ASSERT_TRUE(store.save());
    }
    {
        RawDatabase holder(file());
        // Takes the write lock at once but still lets others read, which is why the store can
        // return 70 and yet not save.
        holder.exec("BEGIN IMMEDIATE");
        auto [store, log] = openLogged(file());
        EXPECT_EQ(lineCount(log), 1) << log;
        EXPECT_TRUE(contains(log, "in use")) << log;
        EXPECT_FALSE(store.persistent());
        EXPECT_FALSE(store.movedAside());
        EXPECT_EQ(store.getInt("volume"), 70);
        store.setInt("volume", 10);
        bool saved = true;
        // The warning was given at open; the failing save only returns false and adds no second
        // line.
        EXPECT_EQ(stderrOf([&] { saved = store.save(); }), "");
        EXPECT_FALSE(saved);
        holder.exec("COMMIT");
    }
    // The 10 was never written, so the value is 70 again, and with the lock gone the open is
    // silent.
    auto [store, log] = openLogged(file());
    EXPECT_EQ(log, "");
    EXPECT_EQ(store.getInt("volume"), 70);
}

TEST_F(PrefStoreFile, RowsOfForeignTypesAreSkippedWithOneWarning) {
    {
        PrefStore store = PrefStore::open(file());
        store.setInt("kept", 1);
        ASSERT_TRUE(store.save());
    }
    // The temporary connection is closed at the end of this statement, before the store opens the
    // file. 5000000000 is an integer but lies above the 32-bit maximum of 2147483647, so it counts
    // as foreign like the real number and the blob.
    RawDatabase(file()).exec(
        "INSERT INTO prefs VALUES ('real', 2.5), ('huge', 5000000000), ('blob', x'00ff')");
    auto [store, log] = openLogged(file());
    EXPECT_EQ(lineCount(log), 1) << log;
    EXPECT_TRUE(contains(log, "ignored 3 entries")) << log;
    EXPECT_EQ(store.getInt("kept"), 1);
    EXPECT_FALSE(store.hasKey("real"));
    EXPECT_FALSE(store.hasKey("huge"));
    EXPECT_FALSE(store.hasKey("blob"));
    // Skipped rows do not make the file unusable: it stays in place and can still be saved to.
    EXPECT_TRUE(store.persistent());
}

// One way to spoil the file. The test looks for the phrase directly after the path and ": " in the
// log line, so it must be the beginning of the reason given.
struct Damage {
    const char* name;
    void (*apply)(const fs::path& file);
    const char* phrase;
};

const Damage kDamages[] = {
    {"Garbage",
     [](const fs::path& file) {
         std::string text;
         // Gives 200 * 47 = 9,400 bytes of text, far more than the 100-byte header SQLite looks
         // for at the start of a file.
         for (int i = 0; i < 200; ++i)
             text += "these are not the settings you are looking for\n";
         writeFile(file, text);
     },
     "not a preference database (file is not a database)"},
    {"TruncatedDatabase",
     [](const fs::path& file) {
         saveEntries(file, 400);
         // The header survives and still announces the full size, so the file passes as a database
         // while its second half is gone.
         fs::resize_file(file, fs::file_size(file) / 2);
     },
     "damaged"},
    {"ScrambledPage",
     [](const fs::path& file) {
         saveEntries(file, 400);
         // Opening for both reading and writing keeps the existing bytes; an output stream alone
         // would empty the file.
         std::fstream out(file, std::ios::binary | std::ios::in | std::ios::out);
         // Offset 12,288 is the start of the fourth 4096-byte page. The header in the first page
         // stays intact, so the damage shows only when the content is examined.
         out.seekp(4096 * 3);
         const std::string noise(4096, '\xa5');
         out.write(noise.data(), static_cast<std::streamsize>(noise.size()));
     },
     "damaged"},
    {"AnotherProgramsDatabase",
     [](const fs::path& file) {
         // A perfectly valid database that lacks this store's marks; it must be set aside, not
         // written into.
         RawDatabase(file).exec(
             "CREATE TABLE scores (name TEXT, points INTEGER); INSERT INTO scores VALUES ('a', 1)");
     },
     "not a preference database (written by another program)"},
    {"NewerFormat",
     [](const fs::path& file) {
         saveEntries(file, 1);
         RawDatabase(file).exec("PRAGMA user_version = 2");
     },
     "not a preference database (format version 2, this game reads 1)"},
    {"OurMarksWithoutOurTable",
     [](const fs::path& file) {
         // The store itself made this file, so its marks are right and only the missing table
         // gives it away.
         saveEntries(file, 1);
         RawDatabase(file).exec("DROP TABLE prefs");
     },
     "not a preference database (no such table: prefs)"},
    {"FolderInTheWay", [](const fs::path& file) { fs::create_directory(file); }, "cannot be opened"},
    // Accepted, every save would fail with "datatype mismatch".
    {"OurMarksWithTypedKey",
     [](const fs::path& file) {
         // The marks are set by hand so that the file gets as far as the check of its columns. An
         // INTEGER PRIMARY KEY column in SQLite accepts integers only, so it could not hold text
         // keys.
         RawDatabase(file).exec("CREATE TABLE prefs (key INTEGER PRIMARY KEY, value);"
                                "PRAGMA application_id = 1213354067; PRAGMA user_version = 1");
     },
     "not a preference database (its key column is declared \"INTEGER\")"},
    // Accepted, "07" would come back as the integer 7.
    {"OurMarksWithTypedValue",
     [](const fs::path& file) {
         // A column declared INT has integer affinity: SQLite converts text that looks like a
         // number when it is stored.
         RawDatabase(file).exec("CREATE TABLE prefs (key TEXT PRIMARY KEY, value INT);"
                                "INSERT INTO prefs VALUES ('Level', 3);"
                                "PRAGMA application_id = 1213354067; PRAGMA user_version = 1");
     },
     "not a preference database (its value column is declared \"INT\")"},
};

void PrintTo(const Damage& damage, std::ostream* out) {
    *out << damage.name;
}

class PrefStoreRecovery : public PrefStoreFile, public testing::WithParamInterface<Damage> {};

TEST_P(PrefStoreRecovery, MovesTheFileAsideWithOneWarningAndStartsAfresh) {
    GetParam().apply(file());
    // One case puts a folder at the path; that has no bytes to compare, so only its kind is
    // checked after the move.
    const bool regular = fs::is_regular_file(file());
    const std::string before = regular ? readFile(file()) : "";
    {
        auto [store, log] = openLogged(file());
        EXPECT_EQ(lineCount(log), 1) << log;
        EXPECT_TRUE(contains(log, file().string() + ": " + GetParam().phrase)) << log;
        EXPECT_TRUE(contains(log, "and started afresh")) << log;
        // Must be fatal, because the next line dereferences the optional.
        ASSERT_TRUE(store.movedAside());
        const fs::path aside = *store.movedAside();
        EXPECT_EQ(aside.parent_path(), dir);
        EXPECT_TRUE(aside.filename().string().starts_with("prefs.db.corrupt-")) << aside;
        EXPECT_TRUE(contains(log, "moved aside to " + aside.filename().string())) << log;
        if (regular) {
            // Equal bytes show that examining the damaged file did not alter it before it was
            // moved.
            EXPECT_EQ(readFile(aside), before);
        } else {
            EXPECT_TRUE(fs::is_directory(aside));
        }
        EXPECT_TRUE(store.persistent());
        // Several damages start from saveEntries(), which writes this key; the fresh store must
        // not have salvaged it.
        EXPECT_FALSE(store.hasKey("entry-0"));
        store.setInt("after", 5);
        EXPECT_TRUE(store.save());
    }
    // The replacement is an ordinary store: the next open finds it sound, warns about nothing and
    // reads the value saved after the move.
    auto [store, log] = openLogged(file());
    EXPECT_EQ(log, "");
    EXPECT_FALSE(store.movedAside());
    EXPECT_EQ(store.getInt("after"), 5);
}

INSTANTIATE_TEST_SUITE_P(PrefStore, PrefStoreRecovery, testing::ValuesIn(kDamages),
                         [](const testing::TestParamInfo<Damage>& info) { return info.param.name; });

TEST_F(PrefStoreFile, MovingAsideNeverOverwritesAnEarlierCopy) {
    const std::string garbage(3000, 'g');
    writeFile(file(), garbage);
    // Claim the names for every second the open could fall in.
    std::vector<fs::path> claimed;
    const std::time_t now = std::time(nullptr);
    // Runs from one second before now to ten after, 12 names in all, so the test holds even if the
    // clock ticks on before open() picks its stamp.
    for (std::time_t second = now - 1; second <= now + 10; ++second) {
        std::tm local{};
        // The stamp must be in local time and in the store's own format, or the claimed names
        // would not collide with the one it tries.
        localtime_r(&second, &local);
        std::array<char, 32> stamp{};
        std::strftime(stamp.data(), stamp.size(), "%Y%m%d-%H%M%S", &local);
        claimed.push_back(dir / ("prefs.db.corrupt-" + std::string(stamp.data())));
        // Each file holds its own path, so one that was overwritten or swapped with another would
        // show up in the last loop.
        writeFile(claimed.back(), claimed.back().string());
    }

    auto [store, log] = openLogged(file());
    EXPECT_EQ(lineCount(log), 1) << log;
    ASSERT_TRUE(store.movedAside());
    // With the plain name taken, the store must add a counter, and the first one it tries is 2.
    EXPECT_TRUE(store.movedAside()->string().ends_with("-2")) << *store.movedAside();
    EXPECT_EQ(readFile(*store.movedAside()), garbage);
    for (const fs::path& earlier : claimed)
        EXPECT_EQ(readFile(earlier), earlier.string());
}

TEST_F(PrefStoreFile, DamagedFileInReadOnlyFolderStaysWhereItIs) {
    const std::string garbage(3000, 'g');
    const auto folder = lockedFolder(dir, garbage);
    if (!folder) GTEST_SKIP() << "folder permissions do not bind this user";
    auto [store, log] = openLogged(*folder / "prefs.db");
    EXPECT_EQ(lineCount(log), 1) << log;
    EXPECT_TRUE(contains(log, "cannot move it aside")) << log;
    EXPECT_TRUE(contains(log, "will not be kept")) << log;
    EXPECT_FALSE(store.persistent());
    EXPECT_FALSE(store.movedAside());
    EXPECT_EQ(readFile(*folder / "prefs.db"), garbage);
    // Exactly one entry means that the attempt left neither a copy nor a journal next to the
    // damaged file.
    EXPECT_EQ(std::distance(fs::directory_iterator(*folder), fs::directory_iterator()), 1);
}

// Where the store cannot live: gives the file path to open, or nothing when the case cannot be
// arranged for this user.
struct BlockedPlace {
    // Names the test case; arrange() gets the test's own folder and builds the obstacle inside it.
    const char* name;
    std::optional<fs::path> (*arrange)(const fs::path& dir);
};

void PrintTo(const BlockedPlace& place, std::ostream* out) {
    *out << place.name;
}

class PrefStoreFallback : public PrefStoreFile, public testing::WithParamInterface<BlockedPlace> {};

const BlockedPlace kBlockedPlaces[] = {
    {"FolderIsAFile",
     [](const fs::path& dir) -> std::optional<fs::path> {
         // A regular file stands where a folder is needed, which stops even root, so this case is
         // not skipped.
         writeFile(dir / "blocker", "x");
         return dir / "blocker" / "prefs.db";
     }},
    {"ReadOnlyFolder",
     [](const fs::path& dir) -> std::optional<fs::path> {
         const auto folder = lockedFolder(dir);
         if (!folder) return std::nullopt;
         return *folder / "prefs.db";
     }},
    {"MissingFolderInReadOnlyFolder",
     [](const fs::path& dir) -> std::optional<fs::path> {
         const auto folder = lockedFolder(dir);
         if (!folder) return std::nullopt;
         // The folder "sub" is missing and cannot be created either, so the failure comes one step
         // earlier than in the case above.
         return *folder / "sub" / "prefs.db";
     }},
};

TEST_P(PrefStoreFallback, KeepsSettingsInMemoryWithOneWarning) {
    const auto place = GetParam().arrange(dir);
    if (!place) GTEST_SKIP() << "folder permissions do not bind this user";
    auto [store, log] = openLogged(*place);
    EXPECT_EQ(lineCount(log), 1) << log;
    EXPECT_TRUE(contains(log, place->string())) << log;
    EXPECT_TRUE(contains(log, "settings will not be kept until the game is closed")) << log;
    EXPECT_FALSE(store.persistent());
    EXPECT_FALSE(store.movedAside());

    store.setInt("k", 3);
    EXPECT_EQ(store.getInt("k"), 3);
    // Both start as true so that the expected false can only come from save() itself.
    bool firstSave = true;
    bool secondSave = true;
    // Saves twice because neither the first failure nor a repeated one may add to the warning
    // already given at open.
    EXPECT_EQ(stderrOf([&] {
                  firstSave = store.save();
                  secondSave = store.save();
              }),
              "");
    EXPECT_FALSE(firstSave);
    EXPECT_FALSE(secondSave);
}

INSTANTIATE_TEST_SUITE_P(PrefStore, PrefStoreFallback, testing::ValuesIn(kBlockedPlaces),
                         [](const testing::TestParamInfo<BlockedPlace>& info) { return info.param.name; });

// Stands in for the platform's file layer while alive, refusing to open the main database file the way
// the system refuses another user's file (tests run as root, whom file modes do not stop).
class RefusingFiles {
public:
    // Writing refuses only opens that ask for write access, so a second, read-only attempt gets
    // through; Everything refuses that one too.
    enum class Refuse { Writing, Everything };

    explicit RefusingFiles(Refuse refuse) : refuse(refuse) {
        base = sqlite3_vfs_find(nullptr);
        vfs = *base; // pAppData and every other method stay the platform's own
        vfs.zName = "hr-refusing";
        vfs.xOpen = &RefusingFiles::open;
        // The 1 makes this the default file layer, so connections that name none go through it
        // from now on.
        sqlite3_vfs_register(&vfs, 1);
    }
    // Makes the platform's layer the default again. Connections opened through this object must be
    // closed before it goes.
    ~RefusingFiles() {
        sqlite3_vfs_unregister(&vfs);
        sqlite3_vfs_register(base, 1);
    }
    // SQLite keeps the address of vfs while it is registered, so the object must stay where it is.
    RefusingFiles(const RefusingFiles&) = delete;
    RefusingFiles& operator=(const RefusingFiles&) = delete;

private:
    static int open(sqlite3_vfs* self, sqlite3_filename name, sqlite3_file* file, int flags, int* outFlags) {
        // vfs is the first member: self is this object.
        auto* files = reinterpret_cast<RefusingFiles*>(self);
        // Looks only at the main database file; journals and temporary files are passed on to the
        // platform.
        const bool refused = (flags & SQLITE_OPEN_MAIN_DB) != 0 &&
                             (files->refuse == Refuse::Everything || (flags & SQLITE_OPEN_READWRITE) != 0);
        if (refused) {
            // A null pMethods tells SQLite that there is nothing to close after the failed open.
            file->pMethods = nullptr;
            return SQLITE_CANTOPEN;
        }
        // Passes base, not self, so that the platform's method receives the structure it belongs
        // to.
        return files->base->xOpen(files->base, name, file, flags, outFlags);
    }

    // Must stay the first member, because open() turns a pointer to it back into the whole object.
    sqlite3_vfs vfs{};
    sqlite3_vfs* base = nullptr;
    Refuse refuse;
};
// The cast in open() is valid only for a standard-layout class, whose address is also that of its
// first member. A virtual function, for example, would break this and stop the build here.
static_assert(std::is_standard_layout_v<RefusingFiles>);

struct RefusedFile {
    const char* name;
    RefusingFiles::Refuse refuse;
    // Whether the saved values can still be had: true when only writing is refused, false when
    // reading is refused as well.
    bool valuesRead;
};

void PrintTo(const RefusedFile& refused, std::ostream* out) {
    *out << refused.name;
}

class PrefStoreRefused : public PrefStoreFile, public testing::WithParamInterface<RefusedFile> {};

const RefusedFile kRefusedFiles[] = {
    {"ReadOnly", RefusingFiles::Refuse::Writing, true},
    {"Unreadable", RefusingFiles::Refuse::Everything, false},
};

// Being refused access is no sign of damage, so the file must stay in place with its bytes
// unchanged, unlike in PrefStoreRecovery.
TEST_P(PrefStoreRefused, SoundFileStaysWhereItIsAndIsReadWhenItCanBe) {
    {
        PrefStore store = PrefStore::open(file());
        store.setInt("Level", 5);
        ASSERT_TRUE(store.save());
    }
    const std::string before = readFile(file());
    {
        // Declared before the store, so it is destroyed after it, and the store's connection is
        // closed while this layer is still registered.
        RefusingFiles refusing(GetParam().refuse);
        auto [store, log] = openLogged(file());
        EXPECT_EQ(lineCount(log), 1) << log;
        EXPECT_TRUE(contains(log, file().string() + ": cannot be opened")) << log;
        EXPECT_TRUE(contains(log, "will not be kept until the game is closed")) << log;
        EXPECT_FALSE(store.movedAside());
        EXPECT_FALSE(store.persistent());
        // The read-only case finds the 5 in the file; the unreadable one falls back to the default
        // 0.
        EXPECT_EQ(store.getInt("Level"), GetParam().valuesRead ? 5 : 0);
    }
    EXPECT_EQ(readFile(file()), before);
    for (const auto& entry : fs::directory_iterator(dir))
        EXPECT_FALSE(contains(entry.path().filename().string(), "corrupt")) << entry.path();
    // The refusing layer is gone by now, so the same file opens silently and still holds the 5.
    auto [store, log] = openLogged(file());
    EXPECT_EQ(log, "");
    EXPECT_EQ(store.getInt("Level"), 5);
}

INSTANTIATE_TEST_SUITE_P(PrefStore, PrefStoreRefused, testing::ValuesIn(kRefusedFiles),
                         [](const testing::TestParamInfo<RefusedFile>& info) { return info.param.name; });

// Another program holding the file exclusively blocks even readers that take locks.
TEST_F(PrefStoreFile, ExclusivelyLockedFileIsStillRead) {
    {
        PrefStore store = PrefStore::open(file());
        store.setInt("Level", 5);
        ASSERT_TRUE(store.save());
    }
    RawDatabase holder(file());
    // Stricter than the BEGIN IMMEDIATE used above, which still admits readers: with this lock an
    // ordinary read is turned away as busy.
    holder.exec("PRAGMA locking_mode = EXCLUSIVE; BEGIN EXCLUSIVE; SELECT count(*) FROM prefs");
    auto [store, log] = openLogged(file());
    EXPECT_EQ(lineCount(log), 1) << log;
    EXPECT_TRUE(contains(log, "settings are read from it")) << log;
    EXPECT_FALSE(store.movedAside());
    EXPECT_EQ(store.getInt("Level"), 5);
    holder.exec("COMMIT");
}

// Two games started at the same moment on an empty folder: neither may take the store the other is
// creating for someone else's. Each pair is released together from a pipe; a child's exit status says
// what its open() saw.
TEST_F(PrefStoreFile, SimultaneousFirstStartsNeverMoveTheStoreAside) {
    // One pair would seldom hit the critical moment; many pairs make a rare overlap likely to
    // show.
    constexpr int kPairs = 300;
    int moved = 0;
    int notKept = 0;
    for (int pair = 0; pair < kPairs; ++pair) {
        // Not created here, so the two children also compete to create the folder, not just the
        // file.
        const fs::path folder = dir / std::to_string(pair);
        std::array<int, 2> gate{};
        ASSERT_EQ(pipe(gate.data()), 0);
        std::array<pid_t, 2> children{};
        for (pid_t& child : children) {
            child = fork();
            ASSERT_GE(child, 0);
            if (child == 0) {
                // Each child must close its own copy of the write end; otherwise its read would
                // never see the end of the pipe and would wait for ever.
                close(gate[1]);
                char byte = 0;
                (void)!read(gate[0], &byte, 1); // returns at EOF, when the parent lets go
                PrefStore store = PrefStore::open(folder / "prefs.db");
                // Exit status 1 means moved aside, 0 a store that is kept, 2 one that is not.
                // _exit() skips the cleanup and output buffers inherited from the parent test
                // process.
                _exit(store.movedAside() ? 1 : store.persistent() ? 0 : 2);
            }
        }
        close(gate[0]);
        // Closes the last open write end, which wakes both children at the same time.
        close(gate[1]);
        for (const pid_t child : children) {
            int status = 0;
            ASSERT_EQ(waitpid(child, &status, 0), child);
            // A child that crashed has no exit status to read, so it fails the test here instead
            // of being counted as good.
            ASSERT_TRUE(WIFEXITED(status));
            moved += WEXITSTATUS(status) == 1 ? 1 : 0;
            notKept += WEXITSTATUS(status) == 2 ? 1 : 0;
        }
    }
    EXPECT_EQ(moved, 0) << "of " << kPairs << " pairs";
    EXPECT_EQ(notKept, 0) << "of " << kPairs << " pairs";
}

} // namespace
} // namespace hr
