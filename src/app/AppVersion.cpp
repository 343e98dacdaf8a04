#include "app/AppVersion.hpp"

// HR_BUILD_VERSION and HR_BUILD_COMMIT, written by the build (cmake/BuildInfo.cmake) from the project's
// version and the checkout's commit; rewritten only when those change.
#include "AppBuildInfo.hpp"

namespace hr {

const char* appVersion() {
    return HR_BUILD_VERSION;
}

const char* appCommit() {
    return HR_BUILD_COMMIT;
}

const char* appVersionText() {
    return sizeof(HR_BUILD_COMMIT) > 1 ? "hourglass-road " HR_BUILD_VERSION
                                         "\nbuilt from commit " HR_BUILD_COMMIT
                                       : "hourglass-road " HR_BUILD_VERSION
                                         "\nbuilt from sources without git: the commit is not known";
}

} // namespace hr
