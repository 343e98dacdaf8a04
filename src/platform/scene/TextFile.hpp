#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

namespace hr {

/// Reads the text files the game takes from outside (scene, template and input-script files) whole, up to
/// a size no sane file of theirs reaches.
class TextFile {
public:
    /// Largest file read, in bytes (16 MiB).
    static constexpr std::uintmax_t kMaxBytes = 16u << 20;

    /// Reads a whole regular file of at most kMaxBytes; false with a message otherwise.
    static bool read(const std::filesystem::path& file, std::string& out, std::string& error);
};

} // namespace hr
