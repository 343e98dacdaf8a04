#pragma once

#include <filesystem>
#include <functional>
#include <vector>

namespace hr {

/// What `sim --watch` and `report --watch` do: one run, then a wait for one of the files the run read to
/// change, then the run again, until an interrupt (Ctrl-C) or a termination request ends it with exit code
/// 0. The signals are held while a run is going, so a run is never cut off half way: one sent during a run
/// ends the loop as soon as the run is over. `run` does one run and lists the files to wait on; when it
/// lists none (it failed before reading any level file) the loop ends with the run's exit code.
int rerunOnChange(const std::function<int(std::vector<std::filesystem::path>& files)>& run);

} // namespace hr
