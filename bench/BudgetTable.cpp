/*
 * Gathers measurement results as table lines and writes them as aligned text with one closing
 * verdict. check, report and broken each turn their arguments into a BudgetLine and append it
 * through add. print then walks the lines twice, first to size the columns, then to write and
 * count them. It leaves the table unchanged, and its return value tells the caller whether the
 * budgets held.
 */
#include "bench/BudgetTable.hpp"

#include <algorithm>
#include <cstdarg>

namespace hr {

// The text is cut at 511 characters: vsnprintf never writes past the buffer and keeps the last
// byte for the terminator.
std::string format(const char* pattern, ...) {
    char buffer[512];
    va_list args;
    va_start(args, pattern);
    std::vsnprintf(buffer, sizeof buffer, pattern, args);
    va_end(args);
    return buffer;
}

void BudgetTable::check(const std::string& budget, const std::string& figure, const std::string& value,
                        const std::string& target, bool held) {
    add({budget, figure, value, target, held ? Verdict::Held : Verdict::Failed});
}

void BudgetTable::report(const std::string& budget, const std::string& figure, const std::string& value) {
    add({budget, figure, value, "-", Verdict::Reported});
}

void BudgetTable::broken(const std::string& budget, const std::string& figure, const std::string& why) {
    add({budget, figure, why, "-", Verdict::Broken});
}

bool BudgetTable::print(std::FILE* out) const {
    // The figure, the only long column, goes last; a value too long for its column pushes only its line.
    constexpr std::size_t kValueCap = 24;
    // The starting widths are the lengths of the headings "budget", "value" and "target", so a
    // short column still lines up under its title.
    std::size_t budgetWidth = 6, valueWidth = 5, targetWidth = 6;
    for (const BudgetLine& l : lines) {
        budgetWidth = std::max(budgetWidth, l.budget.size());
        // A broken line's value is its reason, printed after the figure with "-" in the value
        // column, so its length must not widen that column.
        if (l.verdict != Verdict::Broken)
            valueWidth = std::max(valueWidth, std::min(kValueCap, l.value.size()));
        targetWidth = std::max(targetWidth, l.target.size());
    }
    // The `*` width in a printf pattern is read as an int, and passing a size_t there would be
    // undefined.
    const auto w = [](std::size_t n) { return static_cast<int>(n); };
    std::fprintf(out, "%-*s  %*s  %-*s  %-8s  %s\n", w(budgetWidth), "budget", w(valueWidth), "value",
                 w(targetWidth), "target", "verdict", "figure");
    int held = 0, failed = 0, reported = 0;
    std::vector<std::pair<std::string, int>> failures; // budget, lines over target, in table order
    for (const BudgetLine& l : lines) {
        const char* verdict = "held";
        switch (l.verdict) {
        case Verdict::Held:
            ++held;
            break;
        case Verdict::Failed:
            verdict = "FAILED";
            break;
        case Verdict::Broken:
            verdict = "FAILED";
            break;
        case Verdict::Reported:
            verdict = "reported";
            ++reported;
            break;
        }
        if (l.verdict == Verdict::Failed || l.verdict == Verdict::Broken) {
            ++failed;
            // Only neighbouring failures are merged, so a budget has to add its lines together:
            // failures a, a, b print as "a (2), b (1)", but a, b, a would list a twice.
            if (failures.empty() || failures.back().first != l.budget) failures.push_back({l.budget, 0});
            ++failures.back().second;
        }
        if (l.verdict == Verdict::Broken)
            std::fprintf(out, "%-*s  %*s  %-*s  %-8s  %s: could not measure: %s\n", w(budgetWidth),
                         l.budget.c_str(), w(valueWidth), "-", w(targetWidth), l.target.c_str(), verdict,
                         l.figure.c_str(), l.value.c_str());
        else
            std::fprintf(out, "%-*s  %*s  %-*s  %-8s  %s\n", w(budgetWidth), l.budget.c_str(), w(valueWidth),
                         l.value.c_str(), w(targetWidth), l.target.c_str(), verdict, l.figure.c_str());
    }
    if (failed > 0) {
        std::string which;
        for (const auto& [budget, count] : failures)
            which += (which.empty() ? "" : ", ") + budget + " (" + std::to_string(count) + ")";
        // Reported lines have no target and stay out of the total: 10 held, 2 failed and 3
        // reported give "2 of 12".
        std::fprintf(out, "FAILED: %d of %d budget lines over target: %s\n", failed, held + failed,
                     which.c_str());
    } else
        std::fprintf(out, "budgets held: %d of %d budget lines (%d more reported)\n", held, held, reported);
    std::fflush(out);
    return failed == 0;
}

} // namespace hr
