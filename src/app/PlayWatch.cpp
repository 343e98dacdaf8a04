#include "app/PlayWatch.hpp"

#include "app/Game.hpp"

#include <algorithm>
#include <ostream>

namespace hr {

void PlayWatch::follow(Game& game, FileWatch::Clock::time_point now,
                       std::chrono::system_clock::time_point loadedSince) {
    followedLoads = game.sceneLoads();
    std::vector<std::filesystem::path> list = game.sceneFiles();
    // A load that failed read files the running scene may not use: a fix to any of them is worth a retry.
    for (const auto& f : game.loader().stagedFiles())
        if (std::find(list.begin(), list.end(), f) == list.end()) list.push_back(f);
    files.watch(list, now, loadedSince);
}

void PlayWatch::afterFrame(Game& game, FileWatch::Clock::time_point now) {
    // A load in the frame just run read its files after the last call at the earliest.
    const auto frameBegan = lastCall;
    lastCall = std::chrono::system_clock::now();
    if (game.sceneLoads() != followedLoads) follow(game, now, frameBegan);
    if (!files.poll(now)) return;
    const auto restartBegan = std::chrono::system_clock::now();
    const std::string changed = files.changedList();
    std::vector<LoadProblem> problems;
    if (game.restartScene(problems)) {
        out << "watch: " << changed << " changed: " << game.engine().activeSceneName()
            << " restarted from its files" << std::endl;
    } else {
        int errors = 0;
        for (const LoadProblem& p : problems) {
            out << p.text() << "\n";
            if (!p.warning) ++errors;
        }
        out << "watch: " << changed << " changed but does not load (" << errors
            << (errors == 1 ? " error" : " errors") << "); " << game.engine().activeSceneName()
            << " carries on as it was until the files change again" << std::endl;
    }
    follow(game, now, restartBegan);
}

} // namespace hr
