/*
 * Turns simulated runs into a balance report: the requested levels are checked, then each is
 * played twice and drawn as a picture, and the tables are built from the collected results. The
 * autopilot's run comes first because it also surveys the level, and the chart and the placed
 * counts are taken from the same report object. Levels go through one at a time and the first
 * failure ends the pass, so tables are written only when all of them succeeded. Under watch the
 * whole pass is repeated, and the list of files the runs read decides whether there is anything to
 * wait for.
 */
#include "app/ReportCommand.hpp"

#include "app/BalanceChart.hpp"
#include "app/Commands.hpp"
#include "app/Game.hpp"
#include "app/LaneChangeCounter.hpp"
#include "app/ReportRun.hpp"
#include "app/RerunWatch.hpp"

#include "platform/core/Log.hpp"
#include "platform/core/OutputFile.hpp"

#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdio>
#include <iostream>
#include <sstream>
#include <system_error>

#include <fcntl.h>
#include <unistd.h>

namespace hr {

namespace {

using Kind = LevelReport::Kind;

// The scale is the number of steps per unit: 10 keeps one decimal, so 123.46 becomes 1235 / 10 =
// 123.5, and 1000 keeps three, so 12.3456 becomes 12.346. Halves round away from zero.
double rounded(double v, double scale = 10.0) {
    return std::round(v * scale) / scale;
}

// Keeps the decimal even for whole values, so 42 prints as "42.0" and the table column stays
// uniform.
std::string fixed(double v) {
    std::ostringstream out;
    out.setf(std::ios::fixed);
    out.precision(1);
    out << v;
    return out.str();
}

// Many runs in one process: their start-up notices (analytics off, no sound device) are the same every run,
// so only the first run speaks; while a later one runs, standard error goes nowhere. What goes wrong in a run
// is said once it is over.
class Hush {
public:
    explicit Hush(bool on) {
        if (!on) return;
        // Text still buffered belongs to the old target, so it is flushed before descriptor 2 is
        // switched; the destructor flushes for the same reason before switching back.
        std::fflush(stderr);
        saved = ::dup(2);
        const int sink = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
        // Without a copy of the old descriptor there would be no way back, so standard error is
        // redirected only when both calls succeeded.
        if (saved >= 0 && sink >= 0) ::dup2(sink, 2);
        // Descriptor 2 now refers to the opened device itself, so the extra descriptor can be
        // closed at once.
        if (sink >= 0) ::close(sink);
        setLogQuiet(true);
    }
    ~Hush() {
        if (saved < 0) return;
        std::fflush(stderr);
        ::dup2(saved, 2);
        ::close(saved);
        setLogQuiet(false);
    }
    // A copy would restore and close the same saved descriptor a second time.
    Hush(const Hush&) = delete;
    Hush& operator=(const Hush&) = delete;

private:
    // Stays -1 when the object was created switched off, which tells the destructor that there is
    // nothing to undo.
    int saved = -1;
};

// Logs the failure itself, so callers only have to return their exit code.
bool writeFile(const std::filesystem::path& path, const std::string& bytes) {
    OutputFile file(path);
    file.write(bytes);
    if (file.commit()) return true;
    logError("report: " + file.error());
    return false;
}

nlohmann::ordered_json runJson(const LevelReport::Run& run) {
    nlohmann::ordered_json out;
    out["outcome"] = run.outcome;
    out["ending"] = run.ending;
    out["seconds"] = rounded(run.seconds, 1000.0);
    out["distance"] = rounded(run.distance);
    out["age"] = run.age;
    out["coinsCollected"] = run.coins;
    out["obstaclesBroken"] = run.obstaclesBroken;
    // Null means that no obstacle was drained in the run; 0 is a real margin, an obstacle that
    // breaks with no years left.
    out["smallestMargin"] = run.smallestMargin ? nlohmann::ordered_json(*run.smallestMargin) : nullptr;
    out["smallestMarginAt"] =
        run.smallestMargin ? nlohmann::ordered_json(rounded(run.smallestMarginAt)) : nullptr;
    out["laneChanges"] = run.laneChanges;
    return out;
}

} // namespace

std::string balanceJson(const std::vector<LevelReport>& levels, int fps) {
    // The ordered variant writes keys in the order they are assigned here, not alphabetically.
    nlohmann::ordered_json doc;
    doc["fps"] = fps;
    doc["laneChangeMetres"] = LaneChangeCounter::kDeadBand;
    nlohmann::ordered_json rows = nlohmann::ordered_json::array();
    for (const LevelReport& r : levels) {
        nlohmann::ordered_json row;
        row["level"] = r.level;
        row["scene"] = r.scene;
        row["length"] = rounded(r.length);
        row["finish"] = r.finish ? nlohmann::ordered_json(rounded(*r.finish)) : nullptr;
        row["chest"] = r.chest ? nlohmann::ordered_json(rounded(*r.chest)) : nullptr;
        // From here to the lane changes the row repeats figures of the autopilot's run next to
        // what the level holds; both runs follow in full below.
        row["playSeconds"] = rounded(r.autopilot.seconds, 1000.0);
        row["coinsCollected"] = r.autopilot.coins;
        row["coinsPlaced"] = r.placed(Kind::Coin);
        row["obstaclesBroken"] = r.autopilot.obstaclesBroken;
        row["obstaclesPlaced"] = r.placed(Kind::Obstacle);
        row["wallsPlaced"] = r.placed(Kind::Wall);
        row["hourglassesPlaced"] = r.placed(Kind::Hourglass);
        row["smallestMargin"] =
            r.autopilot.smallestMargin ? nlohmann::ordered_json(*r.autopilot.smallestMargin) : nullptr;
        row["laneChanges"] = r.autopilot.laneChanges;
        row["autopilot"] = runJson(r.autopilot);
        row["noInput"] = runJson(r.noInput);
        rows.push_back(std::move(row));
    }
    doc["levels"] = std::move(rows);
    return doc.dump(2) + "\n";
}

std::string balanceMarkdown(const std::vector<LevelReport>& levels, int fps) {
    std::ostringstream md;
    md << "# Balance report\n\n"
       << "Each level played headless at " << fps << " frames per second, once by the autopilot and once "
       << "without any input.\n\n"
       << "| level | scene | length (m) | play time (s) | coins | obstacles broken | smallest margin | "
          "lane changes | autopilot | no input |\n"
       << "|---:|---|---:|---:|---:|---:|---:|---:|---|---|\n";
    for (const LevelReport& r : levels) {
        const LevelReport::Run& a = r.autopilot;
        // Lengths are whole metres here, while the JSON keeps a tenth.
        md << "| " << r.level << " | " << r.scene << " | " << std::lround(r.length) << " | "
           << fixed(a.seconds) << " | " << a.coins << " of " << r.placed(Kind::Coin) << " | "
           << a.obstaclesBroken << " of " << r.placed(Kind::Obstacle) << " | "
           << (a.smallestMargin ? std::to_string(*a.smallestMargin) : "none") << " | " << a.laneChanges
           << " | " << a.ending << " | " << r.noInput.ending << " |\n";
    }
    md << "\n- **length**: of the path, start to end; **play time**: game seconds of the autopilot's run "
          "until "
          "it ended.\n"
       << "- **coins**: collected by the autopilot, of those placed when the level started (the bonus "
          "stretch's included).\n"
       << "- **smallest margin**: while the autopilot drained an obstacle, its age minus the obstacle's "
          "count "
          "(the years left when it breaks); the smallest over the run. Below 0 the run is lost.\n"
       << "- **lane changes**: sideways moves of at least " << LaneChangeCounter::kDeadBand
       << " m one way before the finish; a move ends when it turns back by as much or holds its line for "
       << LaneChangeCounter::kHoldSeconds << " s.\n";
    return md.str();
}

namespace {

// A null `filesRead` means a single pass without watching; otherwise the runs add the files they
// read to it, also when they fail.
int reportOnce(const ReportOptions& options, std::vector<std::filesystem::path>* filesRead) {
    std::string error;
    const std::vector<std::string> scenes = Game::findScenes(Game::defaultAssetDir(), error);
    if (scenes.empty()) {
        logError("report: " + error);
        return 1;
    }
    const int shipped = static_cast<int>(scenes.size());
    std::vector<int> levels = options.levels;
    if (levels.empty())
        for (int n = 1; n <= shipped; ++n)
            levels.push_back(n);
    // The whole list is checked before a folder is made or a level played: with 3 levels shipped,
    // asking for 1 and 4 returns 2 without playing level 1.
    for (int n : levels)
        if (n < 1 || n > shipped) {
            logError("report: --level " + std::to_string(n) + ": the game ships levels 1 to " +
                     std::to_string(shipped));
            return 2;
        }
    std::error_code ec;
    std::filesystem::create_directories(options.out, ec);
    // The folder may exist already, which is no error, so the test is whether a folder is there
    // afterwards, not whether one was created.
    if (ec || !std::filesystem::is_directory(options.out)) {
        logError("report: cannot make the folder " + quotedText(options.out.string()) +
                 (ec ? ": " + ec.message() : ": a file of that name is in the way"));
        return 1;
    }

    // Opened before the first run, so that a chart that cannot be drawn fails without spending any
    // simulation time.
    BalanceChart chart;
    if (!chart.open(error)) {
        logError("report: " + error);
        return 1;
    }
    std::vector<LevelReport> reports;
    nlohmann::ordered_json files = nlohmann::ordered_json::array();
    bool first = true;
    for (int n : levels) {
        LevelReport r;
        r.level = n;
        bool played = false;
        {
            const Hush hush(!first);
            played = ReportRun::play(n, true, options.fps, r.autopilot, &r, error, filesRead);
        }
        // Remembered before `first` is cleared, because the retry below must know whether the
        // autopilot's run was silenced.
        const bool hushed = !first;
        first = false;
        if (played) {
            // Silent for the first level too, since its autopilot run has just given the notices.
            // No survey is passed: that run already filled the report's.
            const Hush hush(true);
            played = ReportRun::play(n, false, options.fps, r.noInput, nullptr, error, filesRead);
        }
        if (!played && filesRead && hushed) {
            // Watching, the designer needs the problems of the edit: the failed run again, heard this time.
            LevelReport::Run ignored;
            // A separate string keeps the first failure's message in `error` for the log line
            // below; the file list is left out because the failed run has already added to it.
            std::string again;
            ReportRun::play(n, true, options.fps, ignored, nullptr, again);
        }
        if (!played) {
            logError("report: " + error);
            return 1;
        }
        std::string png;
        if (!chart.draw(r, png, error)) {
            logError("report: level " + std::to_string(n) + ": " + error);
            return 1;
        }
        const std::filesystem::path picture = options.out / (r.scene + ".png");
        if (!writeFile(picture, png)) return 1;
        files.push_back(picture.string());
        reports.push_back(std::move(r));
    }
    const std::filesystem::path md = options.out / "balance.md", json = options.out / "balance.json";
    // The JSON is not attempted once the Markdown has failed. Pictures written earlier in the pass
    // stay in the folder either way.
    if (!writeFile(md, balanceMarkdown(reports, options.fps)) ||
        !writeFile(json, balanceJson(reports, options.fps)))
        return 1;
    files.push_back(md.string());
    files.push_back(json.string());
    nlohmann::ordered_json summary;
    // Two levels give "levels": 2 and four files: both pictures in playing order, then the
    // Markdown and the JSON.
    summary["levels"] = reports.size();
    summary["files"] = std::move(files);
    return printSummary(summary.dump()) ? 0 : 1;
}

} // namespace

int runReport(const ReportOptions& options) {
    if (!options.watch) return reportOnce(options, nullptr);
    // Each pass gets a fresh list. A level that fails to load still lists its files, so the loop
    // waits for the next edit, while a level number out of range returns before any run, leaves
    // the list empty and ends the loop with code 2.
    return rerunOnChange(
        [&options](std::vector<std::filesystem::path>& files) { return reportOnce(options, &files); });
}

} // namespace hr
