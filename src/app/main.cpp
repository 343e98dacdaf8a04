#include "app/AppVersion.hpp"
#include "app/Commands.hpp"
#include "app/Game.hpp"

#include <CLI/CLI.hpp>

#include <cstdio>
#include <iostream>
#include <regex>

namespace {

bool parseSize(const std::string& text, int& width, int& height) {
    std::smatch m;
    if (!std::regex_match(text, m, std::regex("([1-9][0-9]{1,4})x([1-9][0-9]{1,4})"))) return false;
    width = std::stoi(m[1].str());
    height = std::stoi(m[2].str());
    return width <= 8192 && height <= 8192 && width >= 64 && height >= 64;
}

} // namespace

int main(int argc, char** argv) {
    CLI::App app{"Hourglass Road: a casual 3D runner where time is what you spend.\n"
                 "Drag sideways to steer; hourglasses add years, obstacles drain them."};
    app.set_version_flag("--version", hr::appVersion());
    app.require_subcommand(0, 1);

    hr::SimOptions sim;
    std::string simSize;
    auto* simCmd =
        app.add_subcommand("sim", "play a run headless, as fast as the CPU allows, and print a JSON summary");
    auto* levelOpt = simCmd->add_option("--level", sim.level, "play level N as if the player had reached it")
                         ->check(CLI::Range(1, 1000000));
    simCmd->add_option("--scene", sim.scene, "load this scene name or scene file directly")
        ->excludes(levelOpt);
    simCmd->add_option("--input", sim.input, "scripted input (JSON)")->check(CLI::ExistingFile);
    simCmd->add_flag("--autopilot", sim.autopilot, "steer by itself like a sensible player");
    simCmd->add_option("--seconds", sim.seconds, "stop after this much game time")
        ->check(CLI::Range(0.0, 86400.0));
    simCmd->add_option("--trace", sim.trace, "write one JSON object per frame to this file");
    simCmd->add_option("--data-dir", sim.dataDir, "the player's data folder");
    simCmd->add_option("--seed", sim.seed, "random seed");
    simCmd->add_option("--fps", sim.fps, "fixed frames per second")->check(CLI::Range(1, 1000));
    simCmd->add_option("--size", simSize, "screen size WxH in pixels (default 1080x1920)");

    std::vector<std::string> checkPaths;
    auto* checkCmd =
        app.add_subcommand("check", "validate scene and template files (default: all shipped ones)");
    checkCmd->add_option("paths", checkPaths, "files or folders to check");

    CLI11_PARSE(app, argc, argv);

    if (simCmd->parsed()) {
        if (!simSize.empty() && !parseSize(simSize, sim.width, sim.height)) {
            std::cerr << "hourglass-road: --size expects WxH, e.g. 1080x1920 (64 to 8192 pixels each)\n";
            return 2;
        }
        if (sim.dataDir.empty()) sim.dataDir = hr::Game::defaultDataDir();
        return hr::runSim(sim);
    }
    if (checkCmd->parsed()) return hr::runCheck(checkPaths);
    std::cerr << "hourglass-road: the window is not built yet; use `hourglass-road sim` or `hourglass-road "
                 "check`\n";
    return 1;
}
