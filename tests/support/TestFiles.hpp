#pragma once

// Reading and saving whole files from the tests.

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace hr {

/// What `file` holds, byte for byte (empty when it cannot be read).
inline std::string readFile(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

/// Writes `text` as `file` the way an editor saves: a new file renamed over the old one.
inline void saveFile(const std::filesystem::path& file, const std::string& text) {
    const std::filesystem::path temp = file.string() + ".tmp";
    std::ofstream(temp, std::ios::binary | std::ios::trunc) << text;
    std::filesystem::rename(temp, file);
}

/// How many levels `scenes` holds: Level0.json, Level1.json, ... up to the first gap, as the game counts
/// them.
inline int levelCount(const std::filesystem::path& scenes) {
    int n = 0;
    while (std::filesystem::is_regular_file(scenes / ("Level" + std::to_string(n) + ".json")))
        ++n;
    return n;
}

} // namespace hr
