#pragma once

namespace hr {

/// The program's version, as printed by `hourglass-road --version`.
const char* appVersion();

} // namespace hr
