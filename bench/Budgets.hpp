#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace hr {

class BudgetTable;

/// How the budgets are measured; `hr_bench --budgets` fills it from its flags.
struct BudgetOptions {
    int repeats = 5;               ///< runs behind each median
    int renderEvery = 90;          ///< render every Nth frame of a run when counting triangles
    std::filesystem::path game;    ///< the hourglass-road binary the process budgets run
    std::filesystem::path scratch; ///< where children write their data and pictures
};

/// One budget: its name (as --budgets=NAME selects it), what it holds the game to, and how it measures.
struct Budget {
    const char* name;
    const char* summary;
    void (*measure)(const BudgetOptions& options, BudgetTable& table);
};

/// Every budget, in the order the table shows them.
const std::vector<Budget>& allBudgets();

} // namespace hr
