/*
 * Loads a whole file into memory in one sized read, with checks before and after it so that
 * neither a special file nor an oversized one gets through.
 */
#include "platform/scene/TextFile.hpp"

#include <fstream>
#include <sstream>
#include <system_error>

namespace hr {

bool TextFile::read(const std::filesystem::path& file, std::string& out, std::string& error) {
    std::error_code ec;
    const auto status = std::filesystem::status(file, ec);
    if (ec || !std::filesystem::exists(status)) {
        error = "cannot open the file";
        return false;
    }
    // Folders, devices and pipes would read as nothing or as endless data.
    if (!std::filesystem::is_regular_file(status)) {
        error = "not a regular file";
        return false;
    }
    // A failed size query is not fatal: ec stays set, the first read asks for zero bytes, and the
    // whole content arrives through the appending step further down.
    const std::uintmax_t size = std::filesystem::file_size(file, ec);
    if (!ec && size > kMaxBytes) {
        error =
            "file too large (" + std::to_string(size) + " bytes, at most " + std::to_string(kMaxBytes) + ")";
        return false;
    }
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        error = "cannot open the file";
        return false;
    }
    // One read of the size the file has; whatever it gained since is appended.
    out.assign(ec ? 0 : static_cast<std::size_t>(size), '\0');
    in.read(out.data(), static_cast<std::streamsize>(out.size()));
    out.resize(static_cast<std::size_t>(in.gcount()));
    // End of file here means the file held fewer bytes than its size promised, so out, already cut
    // to gcount, is complete. An exact read does not set eof and goes on to look for more.
    if (in.eof() && !in.bad()) return true;
    in.clear();
    std::ostringstream rest;
    rest << in.rdbuf();
    if (in.bad()) {
        error = "cannot read the file";
        return false;
    }
    out += rest.str();
    // The size is checked again because the file may have grown after the first check. On this
    // failure out still holds the text, whereas the early failures leave it untouched.
    if (out.size() > kMaxBytes) {
        error = "file too large (more than " + std::to_string(kMaxBytes) + " bytes)";
        return false;
    }
    return true;
}

} // namespace hr
