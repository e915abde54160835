#pragma once
// The chores every writer and reader shares: all of a buffer to a descriptor, a whole file
// into memory with a ceiling, a file opened or read only when it is a regular file, a
// generated file rewritten only on change.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <string>

namespace korvo::base {

// Writes every byte, retrying short writes and interruptions; false (errno set) on the first
// failure or when the descriptor takes nothing.
bool writeAll(int fd, const void* data, std::size_t size);

// The whole file into `text`, reading at most `limit` bytes: false when it cannot be opened or
// read, or holds more than `limit` (however large it grew since any earlier size check).
bool readWholeFile(const std::filesystem::path& file, std::string& text,
                   std::uintmax_t limit = std::numeric_limits<std::uintmax_t>::max());

// Opens a file for reading only when it is a regular file (links followed). The open never
// blocks, as it would on a FIFO waiting for a writer, and a device, socket or folder is
// refused, since reading one blocks, never ends or fails. The descriptor (close-on-exec, its
// O_NONBLOCK cleared), or -1 with `why` telling what the path is instead or the system's reason.
int openRegularFile(const std::filesystem::path& file, std::string& why);

// At most `limit` bytes from the start of a regular file opened as above: for small records
// that a start-up reads before anything is shown. False (the text empty) when the file cannot
// be opened, is no regular file or a read fails; a longer file gives its first `limit` bytes.
bool readSmallRegularFile(const std::filesystem::path& file, std::string& text, std::size_t limit);

// Owns one open descriptor (-1: none); closing twice is harmless.
class OpenFile {
public:
    OpenFile() = default;
    explicit OpenFile(int fd) : fd_(fd) {}
    OpenFile(const OpenFile&) = delete;
    OpenFile& operator=(const OpenFile&) = delete;
    OpenFile(OpenFile&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
    OpenFile& operator=(OpenFile&& other) noexcept {
        if (this != &other) {
            reset(other.fd_);
            other.fd_ = -1;
        }
        return *this;
    }
    ~OpenFile() { close(); }

    int fd() const { return fd_; }
    bool isOpen() const { return fd_ >= 0; }
    void reset(int fd) {
        close();
        fd_ = fd;
    }
    void close();

private:
    int fd_ = -1;
};

// Writes `text` as the file's whole content unless it already is exactly that, so that what is
// built from a generated file is not rebuilt for nothing; false when the write fails.
bool writeFileIfChanged(const std::filesystem::path& file, const std::string& text);

}  // namespace korvo::base
