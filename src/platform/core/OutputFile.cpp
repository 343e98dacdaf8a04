#include "platform/core/OutputFile.hpp"

#include <cerrno>
#include <cstring>
#include <system_error>

#include <unistd.h>

namespace hr {

namespace fs = std::filesystem;

OutputFile::OutputFile(fs::path targetPath) : target(std::move(targetPath)) {
    std::error_code ec;
    const fs::file_status status = fs::status(target, ec);
    // Only a regular file (or none yet) can be replaced by renaming; devices and pipes take bytes as is.
    const bool direct = fs::exists(status) && !fs::is_regular_file(status);
    fs::path opened = target;
    if (!direct) {
        partial = target;
        partial += ".part-" + std::to_string(::getpid());
        opened = partial;
    }
    errno = 0;
    file.reset(std::fopen(opened.c_str(), "wb"));
    if (!file) {
        const int code = errno;
        partial.clear(); // nothing was created
        fail(std::string("cannot create the file: ") + std::strerror(code));
    }
}

OutputFile::~OutputFile() {
    file.reset();
    if (!committed && !partial.empty()) {
        std::error_code ec;
        fs::remove(partial, ec);
    }
}

void OutputFile::fail(const std::string& reason) {
    if (failure.empty()) failure = target.string() + ": " + reason;
}

void OutputFile::write(std::string_view bytes) {
    if (!ok() || bytes.empty()) return;
    errno = 0;
    if (std::fwrite(bytes.data(), 1, bytes.size(), file.get()) != bytes.size())
        fail(std::string("cannot write: ") + std::strerror(errno != 0 ? errno : EIO));
}

bool OutputFile::commit() {
    if (!ok()) return false;
    errno = 0;
    if (std::fflush(file.get()) != 0) {
        fail(std::string("cannot write: ") + std::strerror(errno != 0 ? errno : EIO));
        return false;
    }
    // On disk before the rename, so a crash leaves the old file or the new one, never a cut one.
    if (!partial.empty() && ::fsync(::fileno(file.get())) != 0) {
        fail(std::string("cannot write: ") + std::strerror(errno));
        return false;
    }
    errno = 0;
    const int closed = std::fclose(file.release());
    if (closed != 0) {
        fail(std::string("cannot write: ") + std::strerror(errno != 0 ? errno : EIO));
        return false;
    }
    if (!partial.empty()) {
        std::error_code ec;
        fs::rename(partial, target, ec);
        if (ec) {
            fail("cannot rename " + partial.string() + " onto it: " + ec.message());
            return false;
        }
    }
    committed = true;
    return true;
}

} // namespace hr
