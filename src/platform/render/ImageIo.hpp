#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

namespace hr {

/// An 8-bit RGBA image, top row first, rows tightly packed.
struct Image {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> rgba; ///< width * height * 4 bytes
};

/// Writes rgba (width * height * 4 bytes, top row first) as a PNG file, whole or not at all; false and
/// error ("PATH: reason") on failure.
bool writePng(const std::string& path, std::span<const std::uint8_t> rgba, int width, int height,
              std::string& error);
/// Row y (0 = top) of a picture being written: width * 4 bytes of RGBA that stay valid until the next call;
/// nullptr stops the write as failed. Asked for each row once, top to bottom.
using PngRowSource = std::function<const std::uint8_t*(int y)>;
/// Writes a width x height PNG whose rows come from rows, one at a time (no copy of the whole picture is
/// needed), whole or not at all; false and error ("PATH: reason") on failure.
bool writePngRows(const std::string& path, int width, int height, const PngRowSource& rows,
                  std::string& error);
/// Reads a PNG (or any format stb_image knows) into out as RGBA; false and error on failure.
bool readImage(const std::string& path, Image& out, std::string& error);
/// Decodes an in-memory PNG (or other stb_image format) into out as RGBA; false and error on failure.
bool decodeImage(std::span<const std::uint8_t> bytes, Image& out, std::string& error);

} // namespace hr
