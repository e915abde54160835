#include "setup/disc_extract.h"

#include "base/file_io.h"
#include "base/sha256.h"
#include "setup/disk_sync.h"
#include "setup/paths.h"

#include <cerrno>
#include <condition_variable>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <set>
#include <system_error>
#include <thread>
#include <unistd.h>
#include <vector>

namespace korvo::setup {
namespace {

using ProgressCallback = std::function<bool(const ExtractProgress&)>;

// Hashing is the slowest step of the copy, slower than reading the image and writing the
// file together, so one thread digests a piece while the caller writes it and reads the next.
// The caller hands over one piece at a time, in order, so the digest is the same as a plain
// one, and only the piece in the digest is held beside the reader's buffer (2 MiB in all).
class BackgroundDigest {
public:
    BackgroundDigest() {
        try {
            worker_ = std::thread([this] { run(); });
        } catch (const std::system_error&) {
            // No thread to spare: digest on the caller's thread instead.
        }
    }
    ~BackgroundDigest() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            quit_ = true;
        }
        changed_.notify_all();
        if (worker_.joinable()) worker_.join();
    }
    BackgroundDigest(const BackgroundDigest&) = delete;
    BackgroundDigest& operator=(const BackgroundDigest&) = delete;

    // A fresh context for the next file; false when it cannot be set up.
    bool start() {
        waitIdle();
        sha_ = std::make_unique<base::Sha256>();
        return sha_->ok();
    }
    void add(const unsigned char* data, std::size_t size) {
        if (!worker_.joinable()) {
            sha_->update(data, size);
            return;
        }
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [&] { return !pending_; });
        piece_.assign(data, data + size);
        pending_ = true;
        lock.unlock();
        changed_.notify_all();
    }
    // The digest as hexadecimal text; empty when the context could not be set up.
    std::string finish() {
        waitIdle();
        return sha_ && sha_->ok() ? sha_->finishHex() : std::string();
    }

private:
    void waitIdle() {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [&] { return !pending_; });
    }
    void run() {
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            changed_.wait(lock, [&] { return pending_ || quit_; });
            if (quit_) return;
            lock.unlock();
            sha_->update(piece_.data(), piece_.size());
            lock.lock();
            pending_ = false;
            changed_.notify_all();
        }
    }

    std::thread worker_;
    std::mutex mutex_;
    std::condition_variable changed_;
    bool pending_ = false;  // piece_ waits for (or is in) the digest
    bool quit_ = false;
    std::vector<unsigned char> piece_;
    std::unique_ptr<base::Sha256> sha_;
};

// Empty when the file cannot be read to its end, which never equals a table digest: such a file
// is extracted again.
std::string discFileSha256(const std::filesystem::path& file) {
    std::string unreadable;
    return base::sha256File(file, unreadable);
}

// Streams one row's entry through a ".part" file that gets the final name only once its
// digest matches the table; every way out without that removes the part file.
bool extractRow(IsoImage& image, const IsoEntry& entry, const DiscFile& row, const std::filesystem::path& target,
                BackgroundDigest& digest, ExtractProgress& record, const ProgressCallback& progress,
                std::string& error) {
    const std::filesystem::path part = pathFromText(pathText(target) + ".part");
    std::error_code ec;
    std::filesystem::create_directories(target.parent_path(), ec);
    const int fd = ::open(part.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) {
        error = "cannot write " + pathText(part);
        return false;
    }
    const bool digestReady = digest.start();
    bool writeFailed = false;
    std::uint64_t written = 0;
    std::string readError;
    bool read = false;
    try {
        read = digestReady && image.readFile(
            entry,
            [&](const unsigned char* data, std::size_t size) {
                digest.add(data, size);
                if (!base::writeAll(fd, data, size)) {
                    writeFailed = true;
                    return false;
                }
                // Start the piece on its way to the disk now, so the fsync that ends the file
                // waits for the last pieces only, not the whole file.
                ::sync_file_range(fd, static_cast<off_t>(written), static_cast<off_t>(size), SYNC_FILE_RANGE_WRITE);
                written += size;
                record.doneBytes += size;
                return !progress || progress(record);
            },
            readError);
    } catch (...) {
        // A callback that throws (or memory running out) ends the extraction like any other
        // failure: the part file does not outlive it.
        ::close(fd);
        std::filesystem::remove(part, ec);
        throw;
    }
    const std::string sha256 = digest.finish();
    // The install marker, written after the extraction, vouches for these bytes by their size
    // alone, so they must be on the disk before the final name can survive a power cut.
    if (read && !writeFailed && sha256 == row.sha256 && ::fsync(fd) != 0) writeFailed = true;
    if (::close(fd) != 0) writeFailed = true;

    auto fail = [&](std::string message) {
        std::filesystem::remove(part, ec);
        error = std::move(message);
        return false;
    };
    if (writeFailed || !digestReady) return fail("cannot write " + pathText(part) + " (disk full?)");
    if (!read) return fail(readError);
    if (sha256 != row.sha256) return fail(std::string(row.path) + " has the wrong checksum: the disc image is damaged or modified");
    std::filesystem::rename(part, target, ec);
    if (ec) return fail("cannot rename " + pathText(part) + ": " + ec.message());
    return true;
}

}  // namespace

const DiscSpec* findSupportedDisc(const IsoImage& image, const DiscSpec* specs, std::size_t count, std::string& error) {
    std::string reasons;
    for (std::size_t s = 0; s < count; ++s) {
        const DiscSpec& spec = specs[s];
        const DiscFile* failing = nullptr;
        const IsoEntry* found = nullptr;
        for (std::size_t i = 0; i < spec.fileCount && !failing; ++i) {
            found = image.find(spec.files[i].path);
            if (!found || found->size != spec.files[i].size) failing = &spec.files[i];
        }
        if (!failing) return &spec;
        reasons += "\n- not " + std::string(spec.label) + ": " + failing->path +
                   (found ? " has another size" : " is missing");
    }
    error = "this disc image is not a supported disc (wrong game, region or a damaged image):" + reasons;
    return nullptr;
}

bool extractDisc(IsoImage& image, const DiscSpec& spec, const std::filesystem::path& destination,
                 const ProgressCallback& progress, std::string& error) {
    if (spec.fileCount == 0) return true;
    ExtractProgress record;
    for (std::size_t i = 0; i < spec.fileCount; ++i) record.totalBytes += spec.files[i].size;
    std::unique_ptr<BackgroundDigest> digest;  // started only when a file has to be copied

    for (std::size_t i = 0; i < spec.fileCount; ++i) {
        const DiscFile& row = spec.files[i];
        const IsoEntry* entry = image.find(row.path);
        if (!entry || entry->size != row.size) {
            error = std::string(row.path) + " is missing from the disc image";
            return false;
        }
        const std::filesystem::path target = destination / pathFromText(row.path);
        record.file = row.path;

        std::error_code ec;
        const auto present = std::filesystem::file_size(target, ec);
        // A file left by a run that stopped before this point may still wait in memory.
        if (!ec && present == row.size && discFileSha256(target) == row.sha256 && syncToDisk(target)) {
            record.doneBytes += row.size;
            if (progress && !progress(record)) {
                error = "cancelled";
                return false;
            }
            continue;
        }
        if (!digest) digest = std::make_unique<BackgroundDigest>();
        if (!extractRow(image, *entry, row, target, *digest, record, progress, error)) return false;
    }
    // The renames, and the folders made for them, are entries of the folders up to the
    // destination: those go to the disk too before the extraction counts as done.
    std::set<std::filesystem::path> folders;
    for (std::size_t i = 0; i < spec.fileCount; ++i)
        for (auto folder = pathFromText(spec.files[i].path).parent_path();; folder = folder.parent_path()) {
            folders.insert(destination / folder);
            if (folder.empty()) break;
        }
    for (const auto& folder : folders)
        if (!syncToDisk(folder)) {
            error = "cannot write " + pathText(folder);
            return false;
        }
    return true;
}

}  // namespace korvo::setup
