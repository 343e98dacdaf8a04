#pragma once

namespace hr {

/// The program's version number, e.g. "0.1.0" (the project's version in CMakeLists.txt).
const char* appVersion();
/// The commit the program was built from as `git describe` names it ("-dirty" when the tree had changes),
/// or empty when it was built from sources without git.
const char* appCommit();
/// What `hourglass-road --version` prints: the name and version on the first line (the form help2man
/// reads), then the commit it was built from.
const char* appVersionText();

} // namespace hr
