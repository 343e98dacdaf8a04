// The benchmark binary's entry point. Besides running the benchmarks it enforces the zero-allocation
// budget of a steady frame: every BM_Steady* benchmark reports the allocations it saw, and any allocation
// at all fails the run with a non-zero exit, whatever filter was given. With --budgets it measures the
// game's performance budgets instead and prints them as one table (bench/README.md).

#include "bench/AllocationCounter.hpp"
#include "bench/BudgetTable.hpp"
#include "bench/Budgets.hpp"

#include "platform/core/Log.hpp"

#include <LinearMath/btAlignedAllocator.h>
#include <benchmark/benchmark.h>
#include <sched.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <memory>
#include <new>
#include <sstream>
#include <string>
#include <string_view>
#include <unistd.h>
#include <utility>
#include <vector>

namespace hr {
namespace {

constexpr std::string_view kSteadyPrefix = "BM_Steady";
constexpr const char* kSteadyFilter = "^BM_Steady";

/// What one steady-frame check reported.
struct SteadyResult {
    std::string name;
    bool ran = false; // false: it failed or did not report its counters
    std::string error;
    double allocations = 0.0;
    double frames = 0.0;
    double warmupFrames = 0.0;
};

/// Shows the runs through the usual reporter and keeps the steady-frame checks' results.
class BudgetReporter : public benchmark::BenchmarkReporter {
public:
    explicit BudgetReporter(std::unique_ptr<benchmark::BenchmarkReporter> shown)
        : display(std::move(shown)) {}

    bool ReportContext(const Context& context) override { return display->ReportContext(context); }
    void ReportRuns(const std::vector<Run>& runs) override {
        display->ReportRuns(runs);
        for (const Run& run : runs) {
            const std::string& name = run.run_name.function_name;
            if (name.compare(0, kSteadyPrefix.size(), kSteadyPrefix) != 0) continue;
            if (run.run_type == Run::RT_Iteration) {
                collect(run);
                measured.push_back(run.run_name.str());
            } else if (run.aggregate_name == "mean" &&
                       std::find(measured.begin(), measured.end(), run.run_name.str()) == measured.end()) {
                // With --benchmark_report_aggregates_only only the statistics arrive: the mean of the
                // allocation counts is above zero exactly when a repetition allocated.
                collect(run);
            }
        }
    }
    void Finalize() override { display->Finalize(); }

    /// One entry per check; repetitions are summed into it.
    const std::vector<SteadyResult>& results() const { return steady; }

private:
    void collect(const Run& run) {
        const std::string& name = run.run_name.function_name;
        auto it = std::find_if(steady.begin(), steady.end(),
                               [&name](const SteadyResult& r) { return r.name == name; });
        if (it == steady.end()) {
            steady.push_back({});
            it = steady.end() - 1;
            it->name = name;
            it->ran = true;
        }
        const auto allocs = run.counters.find("steadyAllocs");
        const auto frames = run.counters.find("steadyFrames");
        const auto warmup = run.counters.find("warmupFrames");
        if (run.error_occurred) {
            it->ran = false;
            it->error = run.error_message;
        } else if (allocs == run.counters.end() || frames == run.counters.end() ||
                   frames->second.value <= 0.0) {
            it->ran = false;
            it->error = "it reported no steadyAllocs / steadyFrames counters";
        } else {
            it->allocations += allocs->second.value;
            it->frames += frames->second.value;
            it->warmupFrames = warmup == run.counters.end() ? 0.0 : warmup->second.value;
        }
    }

    std::unique_ptr<benchmark::BenchmarkReporter> display;
    std::vector<SteadyResult> steady;
    std::vector<std::string> measured; // runs seen with their own repetitions
};

/// The output flags the library would have used for its own reporter (it consumes them in Initialize).
struct DisplayChoice {
    bool json = false;
    bool tabular = false;
    bool listOnly = false;
    bool writesFile = false; // --benchmark_out: a second run would overwrite the file
    std::string unsupported;
};

bool flagIsOn(std::string_view arg, std::string_view flag) {
    if (arg == flag) return true;
    if (arg.substr(0, flag.size()) != flag || arg.size() <= flag.size() || arg[flag.size()] != '=')
        return false;
    const std::string_view value = arg.substr(flag.size() + 1);
    return value == "true" || value == "1" || value == "yes";
}

DisplayChoice readDisplayFlags(int argc, char** argv) {
    DisplayChoice choice;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        constexpr std::string_view kFormat = "--benchmark_format=";
        if (arg.substr(0, kFormat.size()) == kFormat) {
            const std::string_view format = arg.substr(kFormat.size());
            choice.json = format == "json";
            if (format != "json" && format != "console") choice.unsupported = std::string(format);
        }
        choice.tabular = choice.tabular || flagIsOn(arg, "--benchmark_counters_tabular");
        choice.listOnly = choice.listOnly || flagIsOn(arg, "--benchmark_list_tests");
        constexpr std::string_view kOut = "--benchmark_out=";
        choice.writesFile =
            choice.writesFile || (arg.substr(0, kOut.size()) == kOut && arg.size() > kOut.size());
    }
    return choice;
}

std::unique_ptr<benchmark::BenchmarkReporter> makeDisplay(const DisplayChoice& choice, std::ostream& out) {
    std::unique_ptr<benchmark::BenchmarkReporter> display;
    if (choice.json) {
        display = std::make_unique<benchmark::JSONReporter>();
    } else {
        const char* term = std::getenv("TERM");
        const bool color = isatty(fileno(stdout)) && term && std::strcmp(term, "dumb") != 0;
        int options = benchmark::ConsoleReporter::OO_None;
        if (color) options |= benchmark::ConsoleReporter::OO_Color;
        if (choice.tabular) options |= benchmark::ConsoleReporter::OO_Tabular;
        display = std::make_unique<benchmark::ConsoleReporter>(
            static_cast<benchmark::ConsoleReporter::OutputOptions>(options));
    }
    display->SetOutputStream(&out);
    return display;
}

/// True when the replaced operator new family is linked in and counting: without it every budget would
/// pass silently. Each form is used once, and Bullet's allocator; the volatile store makes every pointer
/// escape, so the compiler cannot elide the pairs. (benchmark::DoNotOptimize is not used: g++ 12 with
/// AddressSanitizer at -O2 miscompiles its two-alternative asm operand on a pointer.)
bool counterIsLive() {
    struct alignas(64) Wide {
        char bytes[64];
    };
    AllocationScope scope;
    void* volatile escaped = nullptr;
    auto* one = new int(1);
    escaped = one;
    delete one;
    auto* many = new int[4];
    escaped = many;
    delete[] many;
    auto* wide = new Wide;
    escaped = wide;
    delete wide;
    auto* wides = new Wide[2];
    escaped = wides;
    delete[] wides;
    auto* quiet = new (std::nothrow) int(2);
    escaped = quiet;
    delete quiet;
    void* physics = btAlignedAlloc(48, 16);
    escaped = physics;
    btAlignedFree(physics);
    (void)escaped;
    return scope.allocations() == 6 && scope.frees() == 6;
}

/// The user's filter widened so the steady-frame checks always run with it. A negative filter cannot be
/// widened; it is used as given.
std::string withSteadyChecks(const std::string& filter) {
    if (filter.empty() || filter == "." || filter == "all") return ".";
    if (filter[0] == '-') return filter;
    std::string pattern = "(";
    pattern += filter;
    pattern += ")|";
    pattern += kSteadyFilter;
    return pattern;
}

/// One line per steady-frame check in `table`: allocations per steady frame, held to 0.
void addSteadyLines(const std::vector<SteadyResult>& results, BudgetTable& table, const std::string& budget) {
    for (const SteadyResult& r : results) {
        const std::string figure = r.name + ": allocations per steady frame";
        if (!r.ran) {
            table.broken(budget, figure, "could not run: " + r.error);
            continue;
        }
        table.check(budget,
                    format("%s (%.0f allocations in %.0f frames after %.0f warm-up frames)%s", figure.c_str(),
                           r.allocations, r.frames, r.warmupFrames,
                           r.allocations > 0.0 ? "; the first one's stack is on stderr" : ""),
                    format("%g", r.allocations / r.frames), "0", r.allocations == 0.0);
    }
    if (results.empty())
        table.broken(budget, "steady-frame checks (BM_Steady*)",
                     "none ran, so the zero-allocation budget is unchecked (a filter may exclude them only "
                     "without --benchmark_out)");
}

/// The flags of the budget table, taken out of argv before the benchmark library sees it.
struct BudgetFlags {
    bool on = false;
    bool list = false;
    std::vector<std::string> names; // empty: all
    BudgetOptions options;
    std::string problem;
};

bool intFlag(std::string_view arg, std::string_view flag, int& out, std::string& problem) {
    if (arg.substr(0, flag.size() + 1) != std::string(flag) + "=") return false;
    const std::string value(arg.substr(flag.size() + 1));
    char* end = nullptr;
    const long v = std::strtol(value.c_str(), &end, 10);
    if (value.empty() || *end != '\0' || v < 1 || v > 1000)
        problem = std::string(flag) + " wants a whole number from 1 to 1000, not \"" + value + "\"";
    else
        out = static_cast<int>(v);
    return true;
}

BudgetFlags takeBudgetFlags(int& argc, char** argv) {
    BudgetFlags flags;
    int kept = 1;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--budgets") {
            flags.on = true;
        } else if (arg.substr(0, 10) == "--budgets=") {
            flags.on = true;
            std::string list(arg.substr(10));
            std::stringstream parts(list);
            for (std::string name; std::getline(parts, name, ',');)
                if (!name.empty() && name != "all") flags.names.push_back(name);
        } else if (arg == "--budget_list") {
            flags.list = true;
        } else if (intFlag(arg, "--budget_repeats", flags.options.repeats, flags.problem) ||
                   intFlag(arg, "--budget_render_every", flags.options.renderEvery, flags.problem)) {
        } else if (arg.substr(0, 14) == "--budget_game=") {
            flags.options.game = std::string(arg.substr(14));
        } else if (arg.substr(0, 9) == "--budget_") {
            flags.problem = "unknown flag " + std::string(arg);
        } else {
            argv[kept++] = argv[i];
        }
    }
    argc = kept;
    return flags;
}

/// The budgets the names select (a name or its number, as the table shows them); empty `problem` when all
/// names are known.
std::vector<const Budget*> selectBudgets(const std::vector<std::string>& names, std::string& problem) {
    const std::vector<Budget>& all = allBudgets();
    std::vector<const Budget*> chosen;
    for (std::size_t i = 0; i < all.size(); ++i) {
        bool wanted = names.empty();
        for (const std::string& n : names)
            wanted = wanted || n == all[i].name || n == std::to_string(i + 1);
        if (wanted) chosen.push_back(&all[i]);
    }
    for (const std::string& n : names) {
        const bool known = std::any_of(all.begin(), all.end(), [&](const Budget& b) {
            return n == b.name || n == std::to_string(&b - all.data() + 1);
        });
        if (!known) problem = "no budget is called \"" + n + "\" (hr_bench --budget_list names them)";
    }
    return chosen;
}

int runBudgets(BudgetFlags& flags, const char* self) {
    std::string problem;
    const std::vector<const Budget*> chosen = selectBudgets(flags.names, problem);
    if (!problem.empty()) {
        std::fprintf(stderr, "hr_bench: %s\n", problem.c_str());
        return 1;
    }
    namespace fs = std::filesystem;
    BudgetOptions& options = flags.options;
    if (options.game.empty()) {
        std::error_code ec;
        const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
        options.game = (ec ? fs::path(self).parent_path() : exe.parent_path()) / "hourglass-road";
    }
    options.scratch = fs::temp_directory_path() / ("hr-budgets-" + std::to_string(getpid()));
    fs::create_directories(options.scratch);
    // The game's warnings (no analytics key, ...) would bury the table; failures show as its lines.
    setLogQuiet(true);
    // The rendered-frame targets are for one core; llvmpipe reads this when its first context is made.
    setenv("LP_NUM_THREADS", "1", 1);

    cpu_set_t cpus;
    if (sched_getaffinity(0, sizeof cpus, &cpus) == 0 && CPU_COUNT(&cpus) > 1)
        std::fprintf(stderr,
                     "hr_bench: running on %d cores; pin it to one (taskset -c K hr_bench --budgets) for the "
                     "one-core figures the targets are set for\n",
                     CPU_COUNT(&cpus));

    BudgetTable table;
    for (const Budget* b : chosen) {
        std::fprintf(stderr, "hr_bench: measuring %s: %s\n", b->name, b->summary);
        b->measure(options, table);
        if (std::string_view(b->name) == "allocations") {
            // The synthetic steady-frame checks belong to the same budget.
            std::ostringstream hidden;
            std::unique_ptr<benchmark::BenchmarkReporter> display = makeDisplay(DisplayChoice{}, hidden);
            display->SetErrorStream(&hidden);
            BudgetReporter checks(std::move(display));
            benchmark::RunSpecifiedBenchmarks(&checks, kSteadyFilter);
            addSteadyLines(checks.results(), table, "6 allocations");
        }
    }
    std::error_code ec;
    fs::remove_all(options.scratch, ec);
    return table.print(stdout) ? 0 : 1;
}

} // namespace
} // namespace hr

int main(int argc, char** argv) {
    hr::BudgetFlags budgets = hr::takeBudgetFlags(argc, argv);
    if (!budgets.problem.empty()) {
        std::fprintf(stderr, "hr_bench: %s\n", budgets.problem.c_str());
        return 1;
    }
    if (budgets.list) {
        int number = 1;
        for (const hr::Budget& b : hr::allBudgets())
            std::printf("%d %-12s %s\n", number++, b.name, b.summary);
        return 0;
    }
    const hr::DisplayChoice choice = hr::readDisplayFlags(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    if (!choice.unsupported.empty()) {
        std::fprintf(stderr, "hr_bench: --benchmark_format=%s is not supported here (use console or json)\n",
                     choice.unsupported.c_str());
        return 1;
    }
    // With JSON on stdout everything else goes to stderr so the document stays whole.
    std::ostream& extraOut = choice.json ? std::cerr : std::cout;
    std::FILE* verdictOut = choice.json ? stderr : stdout;

    hr::countBulletAllocations();
    if (!hr::counterIsLive()) {
        std::fprintf(stderr,
                     "FAILED: the allocation counter is not counting (is AllocationCounter.cpp linked in?); "
                     "no budget can be checked\n");
        return 1;
    }

    if (budgets.on) return hr::runBudgets(budgets, argv[0]);

    hr::BudgetReporter reporter(hr::makeDisplay(choice, std::cout));
    benchmark::RunSpecifiedBenchmarks(&reporter, hr::withSteadyChecks(benchmark::GetBenchmarkFilter()));
    if (choice.listOnly) {
        benchmark::Shutdown();
        return 0;
    }
    std::vector<hr::SteadyResult> results = reporter.results();
    if (results.empty() && !choice.writesFile) {
        // A negative filter left the checks out; the budget is enforced anyway.
        std::cout.flush();
        hr::BudgetReporter checks(hr::makeDisplay(choice, extraOut));
        benchmark::RunSpecifiedBenchmarks(&checks, hr::kSteadyFilter);
        results = checks.results();
    }
    benchmark::Shutdown();
    std::cout.flush();
    hr::BudgetTable table;
    hr::addSteadyLines(results, table, "steady-frames");
    return table.print(verdictOut) ? 0 : 1;
}
