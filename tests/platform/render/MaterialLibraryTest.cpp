/*
 * Checks that a MaterialLibrary holds one Material per name, made by the first get and returned by
 * later get and find calls, and that finding one does not touch the heap. Addresses are compared
 * rather than values, which tells the stored object from an equal copy.
 */
#include "platform/render/MaterialLibrary.hpp"
#include "tests/support/AllocationScope.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace hr {
namespace {

// Names past the short-string size: a lookup that built a key would allocate for them.
constexpr std::string_view kLong = "obstacleChunkOfTheSecondKindPainted";
// Differs from kLong only in the case of its last letter, so a lookup that ignored case or
// compared just a prefix would be caught.
constexpr std::string_view kOther = "obstacleChunkOfTheSecondKindPainteD";

TEST(MaterialLibrary, TheFirstRequestCreatesANameAndLaterOnesFindItByAnyStringOfThatName) {
    MaterialLibrary library;
    EXPECT_EQ(library.find(kLong), nullptr);
    Material& made = library.get(kLong, Material{{1, 0, 0, 1}, 0.5f});
    EXPECT_EQ(library.size(), 1u);
    EXPECT_EQ(&library.get(std::string(kLong), Material{{0, 1, 0, 1}, 0.0f}), &made)
        << "a later initial value changes nothing";
    EXPECT_EQ(made.color, glm::vec4(1, 0, 0, 1));
    EXPECT_EQ(library.find(std::string(kLong).c_str()), &made);
    EXPECT_EQ(library.find(kOther), nullptr);
    EXPECT_EQ(library.find(kLong.substr(0, 10)), nullptr);
}

#if defined(HR_COUNTS_ALLOCATIONS)
TEST(MaterialLibrary, AskingForAnExistingMaterialAllocatesNothing) {
    MaterialLibrary library;
    Material& made = library.get(kLong);
    // Counting starts after the first get, because creating the entry may allocate.
    AllocationScope scope;
    if (!scope.available) GTEST_SKIP() << "the sanitizer runtime offers no allocation hooks";
    EXPECT_EQ(&library.get(kLong), &made);
    EXPECT_EQ(library.find(kLong), &made);
    EXPECT_EQ(library.find(kOther), nullptr);
    EXPECT_EQ(scope.allocations(), 0);
}
#endif

} // namespace
} // namespace hr
