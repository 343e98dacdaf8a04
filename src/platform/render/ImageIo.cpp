/*
 * Moves RGBA pixels between memory and image files, using stb for the PNG encoding and for all
 * decoding. Writing checks the size and the buffer, encodes the whole PNG into a string, then
 * hands that to an OutputFile whose commit decides success. Reading loads the whole file into
 * memory and goes through decodeImage, so files and in-memory images share the same checks. The
 * functions keep no state of their own and report failure through the return value and the error
 * string.
 */
#include "platform/render/ImageIo.hpp"

#include "platform/core/OutputFile.hpp"

#include <cstring>
#include <fstream>
#include <iterator>
#include <limits>

#include <stb_image.h>
#include <stb_image_write.h>

namespace hr {

bool writePng(const std::string& path, std::span<const std::uint8_t> rgba, int width, int height,
              std::string& error) {
    // Dividing keeps the test itself from overflowing, and height is known to be positive by then.
    // With height 1000 the limit is 2147483647 / 4 / 1000 = 536870, so a width of 536871 is
    // refused. Past this point the row stride and the total byte count both fit an int.
    if (width <= 0 || height <= 0 || width > std::numeric_limits<int>::max() / 4 / height) {
        error = "cannot write " + path + ": bad image size " + std::to_string(width) + "x" +
                std::to_string(height);
        return false;
    }
    const std::size_t needed = static_cast<std::size_t>(width) * height * 4;
    // A longer buffer is accepted and its tail ignored; a shorter one would make the encoder read
    // past the end.
    if (rgba.size() < needed) {
        error = "cannot write " + path + ": " + std::to_string(rgba.size()) + " bytes given, " +
                std::to_string(needed) + " needed";
        return false;
    }
    // Encoded in memory first: stb's own file writer does not check its writes.
    std::string encoded;
    // The encoder may deliver its output in pieces, so each call appends to the string passed as
    // context.
    const auto append = [](void* context, void* data, int size) {
        static_cast<std::string*>(context)->append(static_cast<const char*>(data),
                                                   static_cast<std::size_t>(size));
    };
    if (stbi_write_png_to_func(append, &encoded, width, height, 4, rgba.data(), width * 4) == 0) {
        error = "cannot write " + path + ": the PNG encoder failed";
        return false;
    }
    OutputFile file(path);
    file.write(encoded);
    if (!file.commit()) {
        error = file.error();
        return false;
    }
    return true;
}

bool decodeImage(std::span<const std::uint8_t> bytes, Image& out, std::string& error) {
    // stb takes the length as an int, so a larger buffer has to be refused before the cast below.
    if (bytes.empty() || bytes.size() > static_cast<std::size_t>(std::numeric_limits<int>::max())) {
        error = "not an image (" + std::to_string(bytes.size()) + " bytes)";
        return false;
    }
    int width = 0;
    int height = 0;
    int channels = 0;
    // The final 4 makes stb convert to RGBA whatever the source holds; channels only receives the
    // source's own count.
    stbi_uc* pixels =
        stbi_load_from_memory(bytes.data(), static_cast<int>(bytes.size()), &width, &height, &channels, 4);
    if (pixels == nullptr) {
        const char* reason = stbi_failure_reason();
        error = std::string("cannot decode image: ") + (reason != nullptr ? reason : "unknown format");
        return false;
    }
    // out is first touched here, so a failed decode leaves the caller's image as it was.
    out.width = width;
    out.height = height;
    out.rgba.assign(pixels, pixels + static_cast<std::size_t>(width) * height * 4);
    stbi_image_free(pixels);
    return true;
}

bool readImage(const std::string& path, Image& out, std::string& error) {
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        error = "cannot open " + path + ": " + std::strerror(errno);
        return false;
    }
    const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(file)),
                                          std::istreambuf_iterator<char>());
    // An empty file also ends up here, as "not an image (0 bytes)" with the path put in front.
    if (!decodeImage(bytes, out, error)) {
        error = path + ": " + error;
        return false;
    }
    return true;
}

} // namespace hr
