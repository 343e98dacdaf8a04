#pragma once

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

namespace hr {

/// A file written whole or not at all: bytes go to a temporary name in the same folder and commit()
/// renames it over the target. Targets that are not regular files (/dev/full, a pipe) are written
/// directly. Every write, the flush and the close are checked; the first failure is kept in error().
class OutputFile {
public:
    /// Opens the temporary file (or the target itself when it is not a regular file); check ok().
    explicit OutputFile(std::filesystem::path target);
    /// Removes the temporary file unless commit() succeeded.
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    /// Appends bytes; after a failure further writes are ignored.
    void write(std::string_view bytes);
    /// Flushes, closes and renames onto the target; false (and error()) if any step failed so far.
    bool commit();
    /// True while nothing has failed.
    bool ok() const { return failure.empty(); }
    /// "PATH: reason" for the first failure, empty while ok().
    const std::string& error() const { return failure; }

private:
    struct Closer {
        void operator()(std::FILE* f) const { std::fclose(f); }
    };
    void fail(const std::string& reason);
    std::filesystem::path target;
    std::filesystem::path partial; ///< empty when writing the target directly
    std::unique_ptr<std::FILE, Closer> file;
    std::string failure;
    bool committed = false;
};

} // namespace hr
