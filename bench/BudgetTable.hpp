#pragma once

#include <cstdio>
#include <string>
#include <vector>

namespace hr {

/// The verdict of one line of the budget table.
enum class Verdict {
    Held,     ///< measured and within its target
    Failed,   ///< measured and over its target
    Broken,   ///< could not be measured (the reason is the value): a failure, printed as one
    Reported, ///< a figure shown for information, with no target of its own
};

/// One line: which budget, what was measured, the figure and the target it is held to.
struct BudgetLine {
    std::string budget; ///< the budget's name, as --budgets selects it
    std::string figure; ///< what was measured, and how (median of 5, p99, ...)
    std::string value;
    std::string target;
    Verdict verdict = Verdict::Reported;
};

/// Collects the lines of every budget that ran and prints them as one table with a verdict last.
class BudgetTable {
public:
    void add(BudgetLine line) { lines.push_back(std::move(line)); }
    /// A figure held to `target` when `held`.
    void check(const std::string& budget, const std::string& figure, const std::string& value,
               const std::string& target, bool held);
    void report(const std::string& budget, const std::string& figure, const std::string& value);
    void broken(const std::string& budget, const std::string& figure, const std::string& why);

    /// Prints every line, then "budgets held: ..." or "FAILED: ..." naming what failed.
    /// True when no line failed or broke.
    bool print(std::FILE* out) const;
    bool empty() const { return lines.empty(); }

private:
    std::vector<BudgetLine> lines;
};

/// printf into a std::string, for the table's figures.
std::string format(const char* pattern, ...) __attribute__((format(printf, 1, 2)));

} // namespace hr
