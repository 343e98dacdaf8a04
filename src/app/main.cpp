/*
 * Parses the command line and hands over to one command, whose return value becomes the exit code.
 * The options of each subcommand are bound to local structs that parsing fills in. After that come
 * the checks that need parsed values: the assets must be found, a size text must be valid, and an
 * empty data folder gets the default. Without a subcommand the program falls through to play.
 * Problems found here after parsing exit with 2.
 */
#include "app/AppVersion.hpp"
#include "app/Commands.hpp"
#include "app/Game.hpp"
#include "app/PlayCommand.hpp"
#include "app/ReportCommand.hpp"
#include "app/ShotCommand.hpp"
#include "app/SoakCommand.hpp"

#include "platform/core/HeapPages.hpp"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <cstdio>
#include <iostream>

namespace {

// Reads "WxH" as two plain decimal numbers from 64 to 8192. The outputs are written before the
// range check, so "32x64" stores 32 and 64 and still returns false; callers must not use them
// after a failure.
bool parseSize(const std::string& text, int& width, int& height) {
    const auto x = text.find('x');
    // The length limit also guards std::stoi: next to a one-digit part and the x, the other part
    // has at most 9 digits, and 999999999 still fits an int.
    if (x == std::string::npos || x == 0 || x + 1 >= text.size() || text.size() > 11) return false;
    // Signs, spaces and leading zeros are refused, which std::stoi alone would accept. A second x
    // fails here too: "64x64x64" leaves "64x64" as the height.
    const auto digits = [](const std::string& part) {
        return !part.empty() && part[0] != '0' &&
               std::all_of(part.begin(), part.end(), [](char c) { return c >= '0' && c <= '9'; });
    };
    const std::string w = text.substr(0, x), h = text.substr(x + 1);
    if (!digits(w) || !digits(h)) return false;
    width = std::stoi(w);
    height = std::stoi(h);
    return width <= 8192 && height <= 8192 && width >= 64 && height >= 64;
}

} // namespace

int main(int argc, char** argv) {
    CLI::App app{"Hourglass Road: a casual 3D runner where time is what you spend.\n"
                 "Drag sideways to steer; hourglasses add years, obstacles drain them.",
                 // Named, not taken from argv[0]: the usage lines read the same wherever the program lies,
                 // which the manual page (made from --help) relies on.
                 "hourglass-road"};
    app.set_version_flag("--version", hr::appVersionText());
    // At most one subcommand; none at all is allowed and means play.
    app.require_subcommand(0, 1);

    // CLI11 keeps references to these variables and writes to them while parsing, so they must
    // outlive the CLI11_PARSE below. The same holds for the option structs and size texts of the
    // other commands.
    hr::SimOptions sim;
    std::string simSize;
    auto* simCmd =
        app.add_subcommand("sim", "play a run headless, as fast as the CPU allows, and print a JSON summary");
    // The range starts at 1 because 0 is what the run takes as "no level asked for": it then plays
    // the stored one.
    auto* levelOpt = simCmd->add_option("--level", sim.level, "play level N as if the player had reached it")
                         ->check(CLI::Range(1, 1000000));
    // A scene and a level each say what to load, so giving both is a parse error.
    simCmd->add_option("--scene", sim.scene, "load this scene name or scene file directly")
        ->excludes(levelOpt);
    simCmd
        ->add_option(
            "--input", sim.input,
            "scripted input (JSON), or a play --record file to replay: its own run and frame times win")
        ->check(CLI::ExistingFile);
    simCmd->add_flag("--autopilot", sim.autopilot, "steer by itself like a sensible player");
    // 0 is allowed and still plays one frame, since the stopping rule is checked after a step. The
    // upper end is 24 hours.
    simCmd->add_option("--seconds", sim.seconds, "stop after this much game time")
        ->check(CLI::Range(0.0, 86400.0));
    simCmd->add_option("--trace", sim.trace, "write one JSON object per frame to this file");
    simCmd->add_option("--profile", sim.profile,
                       "write where each frame's time went to this file (Trace Event JSON: Perfetto, "
                       "chrome://tracing)");
    simCmd->add_option("--data-dir", sim.dataDir, "the player's data folder");
    simCmd->add_option("--seed", sim.seed, "random seed");
    // At least 1, as a frame lasts 1 / fps seconds.
    simCmd->add_option("--fps", sim.fps, "fixed frames per second")->check(CLI::Range(1, 1000));
    // Kept as text here and split by parseSize() after parsing; left empty, the default size in
    // the options stands.
    simCmd->add_option("--size", simSize, "screen size WxH in pixels (default 1080x1920)");
    simCmd->add_flag("--watch", sim.watch,
                     "run again (the same level) whenever a file the run read changes; Ctrl-C stops");

    hr::PlayOptions play;
    std::string playSize;
    auto* playCmd = app.add_subcommand("play", "the game in a window (the default)");
    auto* playLevelOpt =
        playCmd->add_option("--level", play.level, "play level N as if the player had reached it")
            ->check(CLI::Range(1, 1000000));
    playCmd->add_option("--scene", play.scene, "load this scene name or scene file directly")
        ->excludes(playLevelOpt);
    playCmd->add_option("--data-dir", play.dataDir, "the player's data folder");
    playCmd->add_option("--seed", play.seed, "random seed (default: new every launch)");
    playCmd->add_option("--size", playSize, "window size WxH in screen points (default 540x960)");
    playCmd->add_flag("--fullscreen", play.fullscreen, "fill the screen");
    playCmd->add_flag("--startup-times", play.startupTimes,
                      "print one JSON line after the first frame: ms to open the window with its GL context "
                      "(windowMs) and from there to the first frame shown (firstFrameMs)");
    playCmd->add_flag("--watch", play.watch,
                      "restart the level at the start panel when one of its files changes");
    playCmd->add_option("--record", play.record,
                        "write the session to this file as an input script that sim --input replays");
    playCmd->add_option("--trace", play.trace, "write one JSON object per frame to this file");
    playCmd->add_option("--profile", play.profile,
                        "write where each frame's time went to this file (Trace Event JSON: Perfetto, "
                        "chrome://tracing)");
    playCmd->add_flag("--stats", play.stats,
                      "show the stats readout (frame times, draw calls, allocations); F3 toggles it");

    hr::ShotOptions shot;
    std::string shotSize;
    auto* shotCmd = app.add_subcommand(
        "shot", "a screenshot of a simulated run, rendered offscreen (no display or GPU needed)");
    // The one option `shot` cannot do without: parsing fails if it is missing.
    shotCmd->add_option("--out", shot.out, "PNG file to write")->required();
    auto* shotLevelOpt =
        shotCmd->add_option("--level", shot.run.level, "play level N as if the player had reached it")
            ->check(CLI::Range(1, 1000000));
    shotCmd->add_option("--scene", shot.run.scene, "load this scene name or scene file directly")
        ->excludes(shotLevelOpt);
    // Real time, not game time: a run whose game time is slowed or frozen still reaches this
    // moment.
    shotCmd->add_option("--at", shot.atSeconds, "real seconds into the run (default 2)")
        ->check(CLI::Range(0.0, 3600.0));
    shotCmd->add_option("--size", shotSize, "picture size WxH in pixels (default 1080x1920)");
    auto* shotInputOpt =
        shotCmd
            ->add_option("--input", shot.run.input,
                         "scripted input (JSON), or a play --record file to replay: its own run wins")
            ->check(CLI::ExistingFile);
    // Unlike `sim`, which accepts both and drops the autopilot with a warning when the input is a
    // recording, `shot` refuses the combination at parsing.
    shotCmd->add_flag("--autopilot", shot.run.autopilot, "steer by itself like a sensible player")
        ->excludes(shotInputOpt);
    shotCmd->add_option("--data-dir", shot.run.dataDir, "the player's data folder");
    shotCmd->add_option("--seed", shot.run.seed, "random seed");
    shotCmd->add_option("--profile", shot.run.profile,
                        "write where each frame's time went, the rendered one too, to this file (Trace "
                        "Event JSON: Perfetto, chrome://tracing)");

    std::vector<std::string> checkPaths;
    auto* checkCmd =
        app.add_subcommand("check", "validate scene and template files (default: all shipped ones)");
    // Positional, so paths follow the command directly; the list stays empty when none are given.
    checkCmd->add_option("paths", checkPaths, "files or folders to check");

    hr::SoakOptions soak;
    auto* soakCmd = app.add_subcommand(
        "soak", "many headless runs with random input, checking the game's rules every frame");
    soakCmd->add_option("--runs", soak.runs, "how many runs")->check(CLI::Range(1, 10000000));
    soakCmd->add_option("--seed", soak.seed, "random seed");
    soakCmd->add_option("--seconds", soak.seconds, "game time per run at most")
        ->check(CLI::Range(1.0, 3600.0));
    // The range includes 0 here, unlike for `sim` and `report`, because 0 asks for a rate chosen
    // per run.
    soakCmd->add_option("--fps", soak.fps, "frames per second; 0 picks 24, 30, 60 or 120 for each run")
        ->check(CLI::Range(0, 1000));
    soakCmd->add_flag("--verbose", soak.verbose, "progress on standard error");

    hr::ReportOptions report;
    auto* reportCmd = app.add_subcommand(
        "report", "play each level with the autopilot and without input; a picture per level and a table");
    // Fills a list, so several levels can be named; the range check applies to each of them.
    reportCmd->add_option("--level", report.levels, "a level to report on (default: every shipped level)")
        ->check(CLI::Range(1, 1000000));
    reportCmd->add_option("--out", report.out, "folder for the pictures and tables")->required();
    reportCmd->add_option("--fps", report.fps, "fixed frames per second")->check(CLI::Range(1, 1000));
    reportCmd->add_flag("--watch", report.watch,
                        "report again whenever a file the runs read changes; Ctrl-C stops");

    // The macro returns from main on a parse error, and also for --help and --version, which CLI11
    // handles the same way. Nothing below runs then, so help works even where the assets cannot be
    // found.
    CLI11_PARSE(app, argc, argv);

    // Every command reads the levels or their templates: a program that cannot find them says so once,
    // naming where it looked, instead of each command failing on its first file.
    if (std::string error; hr::Game::findAssetDir(error).empty()) {
        std::cerr << "hourglass-road: " << error << "\n";
        return 2;
    }

    // The commands that draw nothing on a GPU build their levels in a few milliseconds: large pages spare
    // them a page fault per 4 KB of new heap.
    if (reportCmd->parsed() || soakCmd->parsed() || simCmd->parsed() || checkCmd->parsed())
        hr::HeapPages::preferLarge();

    // At most one of these can have been parsed, so the order of the tests does not matter.
    if (reportCmd->parsed()) return hr::runReport(report);

    if (soakCmd->parsed()) return hr::runSoak(soak);

    if (simCmd->parsed()) {
        // An empty text means --size was not given. A bad one stops here, before the run opens or
        // writes any file.
        if (!simSize.empty() && !parseSize(simSize, sim.width, sim.height)) {
            std::cerr << "hourglass-road: --size expects WxH, e.g. 1080x1920 (64 to 8192 pixels each)\n";
            return 2;
        }
        // Filled in only now, so the default folder is looked up just for a command that needs it
        // and was not told another.
        if (sim.dataDir.empty()) sim.dataDir = hr::Game::defaultDataDir();
        return hr::runSim(sim);
    }
    if (checkCmd->parsed()) return hr::runCheck(checkPaths);
    if (shotCmd->parsed()) {
        // The size goes into the run's options, since the picture is as large as the simulated
        // screen. A recording given with --input can still replace it when the run loads.
        if (!shotSize.empty() && !parseSize(shotSize, shot.run.width, shot.run.height)) {
            std::cerr << "hourglass-road: --size expects WxH, e.g. 1080x1920 (64 to 8192 pixels each)\n";
            return 2;
        }
        if (shot.run.dataDir.empty()) shot.run.dataDir = hr::Game::defaultDataDir();
        return hr::runShot(shot);
    }
    // No subcommand: play.
    if (!playSize.empty() && !parseSize(playSize, play.width, play.height)) {
        std::cerr << "hourglass-road: --size expects WxH, e.g. 540x960 (64 to 8192 points each)\n";
        return 2;
    }
    // Reached both for an explicit `play` and for no subcommand; in the second case the play
    // options still hold their defaults, apart from the data folder set here.
    if (play.dataDir.empty()) play.dataDir = hr::Game::defaultDataDir();
    return hr::runPlay(play);
}
