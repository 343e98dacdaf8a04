/*
 * Writes RGBA pixels as PNG files with libspng and decodes images into RGBA with stb_image. Both
 * writers share one encoding loop: writePng wraps its buffer in a row source for writePngRows,
 * which pulls a row, compresses it and streams the bytes into an OutputFile. The file is committed
 * only after the last row is encoded, so a failure before that returns without committing.
 * readImage loads the whole file and leaves the decoding to decodeImage.
 */
#include "platform/render/ImageIo.hpp"

#include "platform/core/OutputFile.hpp"

#include <cstring>
#include <fstream>
#include <iterator>
#include <limits>

#include <memory>

#include <spng.h>
#include <stb_image.h>

namespace hr {

namespace {

// The division keeps width * height * 4 within int without forming a product that could overflow:
// at height 1000 the widest accepted image is 2147483647 / 4 / 1000 = 536870 pixels. Zero and
// negative sizes are tested first, so the division never sees a zero height.
bool checkSize(const std::string& path, int width, int height, std::string& error) {
    if (width <= 0 || height <= 0 || width > std::numeric_limits<int>::max() / 4 / height) {
        error = "cannot write " + path + ": bad image size " + std::to_string(width) + "x" +
                std::to_string(height);
        return false;
    }
    return true;
}

} // namespace

bool writePngRows(const std::string& path, int width, int height, const PngRowSource& rows,
                  std::string& error) {
    if (!checkSize(path, width, height, error)) return false;
    struct ContextFree {
        void operator()(spng_ctx* ctx) const { spng_ctx_free(ctx); }
    };
    const std::unique_ptr<spng_ctx, ContextFree> ctx(spng_ctx_new(SPNG_CTX_ENCODER));
    if (!ctx) {
        error = "cannot write " + path + ": the PNG encoder failed to start";
        return false;
    }
    OutputFile file(path);
    // Captures nothing, so that it converts to the plain function pointer libspng takes; the file
    // arrives through user instead. Returning SPNG_IO_ERROR makes the encoder stop with that
    // status.
    const auto toFile = [](spng_ctx*, void* user, void* bytes, std::size_t length) {
        auto* out = static_cast<OutputFile*>(user);
        out->write(std::string_view(static_cast<const char*>(bytes), length));
        return out->ok() ? 0 : static_cast<int>(SPNG_IO_ERROR);
    };
    spng_ihdr header{};
    header.width = static_cast<std::uint32_t>(width);
    header.height = static_cast<std::uint32_t>(height);
    header.bit_depth = 8;
    header.color_type = SPNG_COLOR_TYPE_TRUECOLOR_ALPHA;
    // Fast deflate and no row filters: a frame of the game is flat colour and smooth gradients, which a low
    // level packs as small as the filtered default does at a tenth of the time.
    int status = spng_set_png_stream(ctx.get(), toFile, &file);
    if (status == 0) status = spng_set_option(ctx.get(), SPNG_IMG_COMPRESSION_LEVEL, 2);
    if (status == 0) status = spng_set_option(ctx.get(), SPNG_FILTER_CHOICE, SPNG_FILTER_CHOICE_NONE);
    if (status == 0) status = spng_set_ihdr(ctx.get(), &header);
    // With the progressive flag this call only prepares the encoder, hence the null image; the
    // pixels follow row by row below.
    if (status == 0)
        status = spng_encode_image(ctx.get(), nullptr, 0, SPNG_FMT_PNG,
                                   SPNG_ENCODE_PROGRESSIVE | SPNG_ENCODE_FINALIZE);
    const std::size_t rowBytes = static_cast<std::size_t>(width) * 4;
    bool sourceFailed = false;
    for (int y = 0; status == 0 && y < height; ++y) {
        const std::uint8_t* row = rows(y);
        if (row == nullptr) {
            sourceFailed = true;
            break;
        }
        status = spng_encode_row(ctx.get(), row, rowBytes);
        // libspng reports the last row as SPNG_EOI rather than 0. The same status on an earlier
        // row stays an error and ends the loop.
        if (status == SPNG_EOI && y == height - 1) status = 0; // the last row finishes the file
    }
    if (sourceFailed) {
        error = "cannot write " + path + ": the picture's pixels could not be read";
        return false;
    }
    if (status != 0) {
        // A failed write is the file's fault and says so; anything else is the encoder's.
        error = !file.ok() ? file.error() : "cannot write " + path + ": " + spng_strerror(status);
        return false;
    }
    if (!file.commit()) {
        error = file.error();
        return false;
    }
    return true;
}

bool writePng(const std::string& path, std::span<const std::uint8_t> rgba, int width, int height,
              std::string& error) {
    // Checked here as well as in writePngRows, because needed is computed from the size first and
    // a negative width would become a huge size_t.
    if (!checkSize(path, width, height, error)) return false;
    const std::size_t rowBytes = static_cast<std::size_t>(width) * 4;
    const std::size_t needed = rowBytes * static_cast<std::size_t>(height);
    if (rgba.size() < needed) {
        error = "cannot write " + path + ": " + std::to_string(rgba.size()) + " bytes given, " +
                std::to_string(needed) + " needed";
        return false;
    }
    return writePngRows(
        path, width, height, [&](int y) { return rgba.data() + rowBytes * static_cast<std::size_t>(y); },
        error);
}

bool decodeImage(std::span<const std::uint8_t> bytes, Image& out, std::string& error) {
    // stb_image takes the length as an int, so larger buffers are refused before the cast.
    if (bytes.empty() || bytes.size() > static_cast<std::size_t>(std::numeric_limits<int>::max())) {
        error = "not an image (" + std::to_string(bytes.size()) + " bytes)";
        return false;
    }
    int width = 0;
    int height = 0;
    int channels = 0;
    // The final 4 asks for RGBA whatever the file holds, so the copy below can count four bytes
    // per pixel; channels receives the file's own count.
    stbi_uc* pixels =
        stbi_load_from_memory(bytes.data(), static_cast<int>(bytes.size()), &width, &height, &channels, 4);
    if (pixels == nullptr) {
        const char* reason = stbi_failure_reason();
        error = std::string("cannot decode image: ") + (reason != nullptr ? reason : "unknown format");
        return false;
    }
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
    if (!decodeImage(bytes, out, error)) {
        error = path + ": " + error;
        return false;
    }
    return true;
}

} // namespace hr
