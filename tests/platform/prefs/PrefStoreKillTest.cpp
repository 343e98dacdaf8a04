#include "platform/prefs/PrefStore.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace hr {
namespace {

namespace fs = std::filesystem;

constexpr int kKeys = 24;

// A child saves generation after generation and reports each one once save() returned; it is killed at a
// random moment. Whatever the moment, the store must hold one whole generation, at least the last reported.
// HR_KILL_RUNS sets how many kills (default 25).
TEST(PrefStoreKill, KilledDuringSavesKeepsOneWholeSavedGeneration) {
    const char* env = std::getenv("HR_KILL_RUNS");
    const int runs = env ? std::max(1, std::atoi(env)) : 25;
    const fs::path dir = fs::temp_directory_path() / ("hr-kill-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    std::mt19937 rng(1234);
    int lost = 0, checked = 0;
    int known = 0; // the last generation known to be saved, from earlier runs
    for (int run = 0; run < runs; ++run) {
        int pipeFds[2];
        ASSERT_EQ(::pipe(pipeFds), 0);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::close(pipeFds[0]);
            PrefStore store = PrefStore::open(dir / "prefs.db");
            for (int g = store.getInt("generation") + 1;; ++g) {
                for (int k = 0; k < kKeys; ++k) {
                    store.setInt("int" + std::to_string(k), g);
                    store.setString("text" + std::to_string(k), "generation " + std::to_string(g));
                }
                store.setInt("generation", g);
                if (!store.save()) ::_exit(3);
                if (::write(pipeFds[1], &g, sizeof g) != sizeof g) ::_exit(4);
            }
        }
        ::close(pipeFds[1]);
        ::usleep(std::uniform_int_distribution<int>(2000, 40000)(rng));
        ::kill(child, SIGKILL);
        int status = 0;
        ::waitpid(child, &status, 0);
        int reported = known, g = 0;
        while (::read(pipeFds[0], &g, sizeof g) == sizeof g)
            reported = g;
        ::close(pipeFds[0]);
        ASSERT_TRUE(WIFSIGNALED(status)) << "the child ended by itself: " << status;

        PrefStore store = PrefStore::open(dir / "prefs.db");
        ASSERT_FALSE(store.movedAside()) << "a killed save must never look like damage";
        const int saved = store.getInt("generation");
        EXPECT_GE(saved, reported) << "a reported save was lost";
        EXPECT_LE(saved, reported + 1);
        lost += saved < reported;
        for (int k = 0; k < kKeys; ++k) {
            EXPECT_EQ(store.getInt("int" + std::to_string(k)), saved) << "run " << run << " key " << k;
            if (saved > 0) {
                EXPECT_EQ(store.getString("text" + std::to_string(k)), "generation " + std::to_string(saved));
            }
        }
        known = saved;
        ++checked;
    }
    fs::remove_all(dir);
    EXPECT_EQ(lost, 0);
    RecordProperty("kills", checked);
}

} // namespace
} // namespace hr
