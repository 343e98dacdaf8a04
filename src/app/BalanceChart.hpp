#pragma once

#include "app/CairoLibrary.hpp"
#include "app/LevelReport.hpp"

#include <string>

namespace hr {

/// The picture of one level for the balance report: the age over the distance along the path for both runs
/// over the form bands, the things of the level where they lie (and obstacles at the height of their
/// count), the runs' sideways positions on the road, and beside it the path seen from above.
class BalanceChart {
public:
    static constexpr int kWidth = 1600;
    static constexpr int kHeight = 700;

    /// Loads the drawing library; false with `error` when it is missing.
    bool open(std::string& error);
    /// The picture as PNG bytes in `png`; false with `error` when it could not be drawn or encoded. After
    /// open().
    bool draw(const LevelReport& report, std::string& png, std::string& error) const;

private:
    CairoLibrary cairo;
};

} // namespace hr
