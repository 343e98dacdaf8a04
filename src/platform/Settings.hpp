#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace hr {

/// Values that are not level content: from settings.json in the data folder, then the environment.
class Settings {
public:
    std::string analyticsKey;
    std::string studioLink = "instagram://user?username=hourglassroad";
    static Settings load(const std::filesystem::path& dataDir, std::vector<std::string>& warnings);
};

} // namespace hr
