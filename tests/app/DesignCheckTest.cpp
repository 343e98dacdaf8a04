#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace {

struct Output {
    int code;
    std::string text;
};

Output check(const std::string& file) {
    const std::string command = "HOURGLASS_ASSETS='" + std::string(HR_FIXTURES) + "/sim' '" + HR_BINARY +
                                "' check '" + std::string(HR_FIXTURES) + "/design/" + file + "' 2>&1";
    Output out{-1, ""};
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return out;
    char buffer[1024];
    while (fgets(buffer, sizeof buffer, pipe))
        out.text += buffer;
    out.code = WEXITSTATUS(pclose(pipe));
    return out;
}

TEST(DesignCheck, WarnsOfLevelsADesignerWouldWantToHearOf) {
    const Output missing = check("NoFinishNoChest.json");
    EXPECT_EQ(missing.code, 0) << "warnings do not fail the check\n" << missing.text;
    EXPECT_NE(missing.text.find("has count -2"), std::string::npos) << missing.text;
    EXPECT_NE(missing.text.find("no finish"), std::string::npos) << missing.text;
    EXPECT_NE(missing.text.find("no chest"), std::string::npos) << missing.text;
    const Output off = check("ChestOffThePath.json");
    EXPECT_NE(off.text.find("units from the path"), std::string::npos) << off.text;
    EXPECT_EQ(off.text.find("no finish"), std::string::npos) << off.text;
}

TEST(DesignCheck, ABodyWithoutOutfitsIsNamed) {
    const Output dressed = check("../sim/templates/Player.json");
    EXPECT_EQ(dressed.text.find(": warning:"), std::string::npos) << "the fixture player is dressed\n"
                                                                  << dressed.text;
    const Output out = check("UndressedPlayer.json");
    EXPECT_NE(out.text.find("teen body 'Player/Teen' has no teenClothes"), std::string::npos) << out.text;
}

} // namespace
