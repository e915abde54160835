/*
 * Decides whether generated output can be kept, by digesting both what went into it and what lies
 * in its folder. generationKey folds metadata and named inputs into one key, publishGeneration
 * stores that key with the digests of the output files, and verifyGeneration reads the record back
 * and compares. Files are digested by worker threads that share an index counter and a stop flag,
 * and results are stored by index, so thread timing cannot alter a key. A record describes the
 * folder as it stands when published, so publishing has to come after the output is complete.
 * Failures and exceptions end as a message and a false or empty result in most of these paths.
 */
#include "engine/generation_cache.h"

#include "engine/file_primitives.h"
#include "engine/worker_threads.h"
#include "setup/paths.h"
#include "base/sha256.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cstdint>
#include <exception>
#include <fstream>

namespace korvo::setup {

namespace fs = std::filesystem;

namespace {

// Both the first line of a record and the first field of a key, so changing it makes existing
// records unusable.
constexpr std::string_view kHeader = "korvo generated-cache 1";

// A fixed set that ignores the locale. It takes an int so that the end-of-file value can be
// passed, which is not a space.
bool isSpace(int c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

std::string digestText(std::string_view bytes, std::string& error) {
    base::Sha256 digest;
    if (!digest.ok()) {
        error = "SHA-256 initialization failed";
        return {};
    }
    digest.update(bytes.data(), bytes.size());
    return digest.finishHex();
}

// A record line names a file below the folder exactly as the publisher wrote it; anything
// that could point elsewhere, or that two texts could spell differently, is refused.
bool isRecordedPath(const std::string& text) {
    // A backslash separates folders on Windows but is an ordinary character on Linux, so one
    // record could name two different files.
    if (text.empty() || text.find('\0') != std::string::npos || text.find('\\') != std::string::npos)
        return false;
    const fs::path path = pathFromText(text);
    if (path.has_root_directory() || path.has_root_name()) return false;
    // Refuses second spellings: "a//b", "./a" and "x/../a" normalise to "a/b", "a" and "a", which
    // differ from the text given.
    if (path.lexically_normal().generic_string() != text) return false;
    // "../x" is already in normal form and passes the test above, so parent steps must be looked
    // for element by element.
    for (const auto& element : path)
        if (element == "." || element == "..") return false;
    return true;
}

// Accepts 1 to kMaxGeneratedFiles in plain digits: "1000000" passes, while "0", "+5", "1000001"
// and a number too large for size_t fail. Zero is refused because publishGeneration never records
// an empty folder.
bool readCount(const std::string& text, std::size_t& count) {
    if (text.empty() || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return false;
    const auto [end, failure] = std::from_chars(text.data(), text.data() + text.size(), count);
    return failure == std::errc() && end == text.data() + text.size() && count >= 1 && count <= kMaxGeneratedFiles;
}

using InputList = std::vector<const SemanticInput*>;

}  // namespace

void digestWorker(const InputList& inputs, std::vector<std::string>& digests,
                  std::vector<std::optional<std::string>>& failures, std::atomic<std::size_t>& next,
                  std::atomic<bool>& stop, const std::atomic<bool>* cancel);

namespace {

bool digestInputList(const InputList& inputs, std::vector<std::string>& digests, std::string& error,
                     const std::atomic<bool>* cancel) {
    // Sized before the threads start, so that they write to separate elements without a lock and
    // nothing is reallocated under them.
    digests.assign(inputs.size(), std::string());
    if (inputs.empty()) return true;
    std::atomic<std::size_t> next{0};
    std::atomic<bool> stop{false};
    std::vector<std::optional<std::string>> failures(inputs.size());
    try {
        runWorkerThreads(inputs.size(), stop, [&] { digestWorker(inputs, digests, failures, next, stop, cancel); });
    } catch (const std::exception& e) {
        error = e.what();
        return false;
    }
    // Must come before the failures are read: a cancelled run can leave digests empty with no
    // failure noted, and would otherwise pass as complete.
    if (cancel && cancel->load()) {
        error = "cancelled";
        return false;
    }
    // Reports the failure with the lowest index. With several bad files the message can vary
    // between runs, as the first failure stops the other threads.
    for (const auto& failure : failures) {
        if (failure) {
            error = *failure;
            return false;
        }
    }
    return true;
}

}  // namespace

void digestWorker(const InputList& inputs, std::vector<std::string>& digests,
                  std::vector<std::optional<std::string>>& failures, std::atomic<std::size_t>& next,
                  std::atomic<bool>& stop, const std::atomic<bool>* cancel) {
    // The cancel is looked at between files, so a large tree stops within one file's digest.
    while (!stop.load() && !(cancel && cancel->load())) {
        // Hands out an index to exactly one thread; running past the end is how a thread learns
        // that the work is done.
        const std::size_t i = next.fetch_add(1);
        if (i >= inputs.size()) return;
        std::string error;
        std::string digest;
        // Keeps an exception inside the thread and turns it into this input's failure.
        try {
            const SemanticInput& input = *inputs[i];
            // Engaged content is digested even when it is an empty string; the path is then not
            // read.
            digest = input.content ? digestText(*input.content, error) : base::sha256File(input.path, error);
        } catch (const std::exception& e) {
            digest.clear();
            error = e.what();
        }
        // An empty digest is the sign of failure. Setting stop lets the other threads finish their
        // current file and then leave.
        if (digest.empty()) {
            failures[i] = std::move(error);
            stop = true;
            return;
        }
        digests[i] = std::move(digest);
    }
}

// The length keeps neighbouring fields apart: "ab", "c" and "a", "bc" would otherwise feed the
// same bytes. Shifting fixes the byte order on any host, so a size of 300 gives 2c 01 and six zero
// bytes.
void feedField(base::Sha256& digest, std::string_view bytes) {
    std::uint64_t size = bytes.size();
    unsigned char length[8];
    for (unsigned char& byte : length) {
        byte = static_cast<unsigned char>(size & 0xff);
        size >>= 8;
    }
    digest.update(length, sizeof length);
    digest.update(bytes.data(), bytes.size());
}

std::string relativePathText(const fs::path& entry, const fs::path& folder) {
    // A directory walk yields folder / relative, so the text is a plain suffix; slicing it
    // keeps large walks cheap.
    const std::string& text = entry.native();
    // For folder "/out" and entry "/out/a/b.c" the character at 4 is '/', so the result is
    // "a/b.c". "/output/x" shares the prefix but has 'p' there and takes the slower way below, as
    // does a folder ending in '/'.
    const std::string& base = folder.native();
    if (!base.empty() && base.back() != '/' && text.size() > base.size() + 1 && text.starts_with(base) &&
        text[base.size()] == '/')
        return text.substr(base.size() + 1);
    return pathText(entry.lexically_relative(folder));
}

// Capital letters are refused, so that equal digests are equal as text and can be compared
// directly.
bool isDigestText(std::string_view text) {
    return text.size() == 64 &&
           std::all_of(text.begin(), text.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

bool readQuotedItem(std::istream& in, std::string& item) {
    item.clear();
    in >> std::ws;
    int c = in.get();
    if (c == std::char_traits<char>::eof()) return false;
    if (c != '"') {
        // Unquoted: up to the next white space, taken as it stands.
        for (; c != std::char_traits<char>::eof() && !isSpace(c); c = in.get()) item.push_back(static_cast<char>(c));
        // Puts the white space back, so that the next read starts right after the item.
        if (c != std::char_traits<char>::eof()) in.unget();
        // Reaching the end sets the fail bit along with the end bit. The fail bit is cleared
        // because an item may end the input.
        in.clear(in.rdstate() & ~std::ios::failbit);
        return true;
    }
    for (;;) {
        c = in.get();
        if (c == std::char_traits<char>::eof()) return false;
        if (c == '"') break;
        // The escaped character is taken literally: \" gives a quote, and \n gives the letter n,
        // not a line break.
        if (c == '\\') {
            c = in.get();
            if (c == std::char_traits<char>::eof()) return false;
        }
        item.push_back(static_cast<char>(c));
    }
    const int after = in.peek();
    in.clear(in.rdstate() & ~std::ios::failbit);
    return after == std::char_traits<char>::eof() || isSpace(after);
}

// Other characters are written as they are. A line break inside a name still reads back, since
// readQuotedItem goes on to the closing quote.
std::string quotedItem(const std::string& text) {
    std::string quoted = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\') quoted.push_back('\\');
        quoted.push_back(c);
    }
    quoted.push_back('"');
    return quoted;
}

// The list holds pointers into inputs, so the vector must stay unchanged until the threads are
// done.
bool digestInputs(const std::vector<SemanticInput>& inputs, std::vector<std::string>& digests, std::string& error) {
    InputList list;
    list.reserve(inputs.size());
    for (const auto& input : inputs) list.push_back(&input);
    return digestInputList(list, digests, error, nullptr);
}

std::string generationKey(const std::vector<SemanticInput>& inputs,
                          const std::map<std::string, std::string>& metadata, std::string& error,
                          const std::atomic<bool>* cancel) {
    base::Sha256 digest;
    if (!digest.ok()) {
        error = "SHA-256 initialization failed";
        return {};
    }
    feedField(digest, kHeader);
    for (const auto& [key, value] : metadata) {
        // The tags "value" and "file" keep a metadata pair from feeding the same bytes as an
        // input's name and digest.
        feedField(digest, "value");
        feedField(digest, key);
        feedField(digest, value);
    }
    std::map<std::string_view, const SemanticInput*> byName;
    for (const auto& input : inputs) {
        // Sorting by name makes the key independent of the order of inputs. A repeated name is
        // refused, since the map would keep the first and silently leave the second out of the
        // key.
        if (!byName.emplace(input.name, &input).second) {
            error = "duplicate semantic input name";
            return {};
        }
    }
    InputList ordered;
    ordered.reserve(byName.size());
    for (const auto& [name, input] : byName) ordered.push_back(input);
    std::vector<std::string> digests;
    if (!digestInputList(ordered, digests, error, cancel)) return {};
    for (std::size_t i = 0; i < ordered.size(); ++i) {
        feedField(digest, "file");
        // Name and digest go into the key but the path does not, so the same files in another
        // place give the same key.
        feedField(digest, ordered[i]->name);
        feedField(digest, digests[i]);
    }
    return digest.finishHex();
}

bool inventoryGeneratedOutput(const fs::path& folder, std::map<std::string, std::string>& inventory,
                              std::string& message) {
    try {
        std::error_code ec;
        if (!fs::is_directory(folder, ec)) {
            message = "generated output directory is missing";
            return false;
        }
        std::vector<SemanticInput> files;
        for (const auto& entry : fs::recursive_directory_iterator(folder)) {
            // Does not follow links, so a link to a file or folder is seen as a link and refused;
            // its content could change outside this folder.
            const auto type = entry.symlink_status().type();
            if (type == fs::file_type::symlink) {
                message = "generated output contains a link";
                return false;
            }
            // Folders are not recorded, so an added or missing empty folder goes unnoticed.
            if (type == fs::file_type::directory) continue;
            if (type != fs::file_type::regular) {
                message = "generated output contains an unsupported entry";
                return false;
            }
            // Tested before adding: exactly kMaxGeneratedFiles files pass, the same limit that
            // readCount sets when the record is read.
            if (files.size() == kMaxGeneratedFiles) {
                message = "generated inventory exceeds the cache schema limit";
                return false;
            }
            files.push_back({relativePathText(entry.path(), folder), entry.path(), std::nullopt});
        }
        std::vector<std::string> digests;
        if (!digestInputs(files, digests, message)) return false;
        for (std::size_t i = 0; i < files.size(); ++i) inventory[files[i].name] = digests[i];
        return true;
    } catch (const std::exception& e) {
        message = e.what();
        return false;
    }
}

// One file "a/b.c" gives four lines: header, key, 1, and "a/b.c" in quotes followed by its digest.
// The map's order makes the text the same for the same content.
std::string generationRecordText(const GenerationRecord& record) {
    std::string text;
    text.append(kHeader).append("\n");
    text.append(record.key).append("\n");
    text.append(std::to_string(record.files.size())).append("\n");
    for (const auto& [path, digest] : record.files) text.append(quotedItem(path)).append(" ").append(digest).append("\n");
    return text;
}

// Checks the record and the key before the folder, so that changed inputs are found without
// digesting the output.
bool verifyGeneration(const fs::path& record, const std::string& expectedKey, const fs::path& folder,
                      std::string& message) {
    try {
        std::ifstream in(record, std::ios::binary);
        if (!in) {
            message = "no completed generation record";
            return false;
        }
        std::string header;
        std::string key;
        std::string countText;
        std::size_t count = 0;
        if (!std::getline(in, header) || header != kHeader || !(in >> key >> countText) || !isDigestText(key) ||
            !readCount(countText, count)) {
            message = "invalid generation record";
            return false;
        }
        if (expectedKey.size() != 64 || expectedKey != key) {
            message = "generation inputs or producer changed";
            return false;
        }
        std::map<std::string, std::string> listed;
        for (std::size_t i = 0; i < count; ++i) {
            std::string path;
            std::string digest;
            // The order matters: path and digest are read before they are checked, and the last
            // test refuses a path listed twice. Fewer entries than the count also end here.
            if (!readQuotedItem(in, path) || !(in >> digest) || !isRecordedPath(path) || !isDigestText(digest) ||
                !listed.emplace(std::move(path), std::move(digest)).second) {
                message = "invalid generated inventory";
                return false;
            }
        }
        in >> std::ws;
        if (in.peek() != std::char_traits<char>::eof()) {
            message = "extra generation metadata";
            return false;
        }
        std::map<std::string, std::string> inventory;
        if (!inventoryGeneratedOutput(folder, inventory, message)) return false;
        // Equal maps mean the same paths with the same digests, so one missing, added or altered
        // file is enough to differ.
        if (inventory != listed) {
            message = "generated output is missing, modified or contains stale files";
            return false;
        }
        message = "verified unchanged generation inputs and complete output";
        return true;
    } catch (const std::exception& e) {
        message = e.what();
        return false;
    }
}

bool keepGeneratedOutput(bool reuse, bool rebuild, const fs::path& record, const std::string& key,
                         const fs::path& folder, const std::string& noKeyReason, std::string& reason) {
    if (!reuse) {
        reason = "reuse disabled";
        return false;
    }
    if (rebuild) {
        reason = "explicit rebuild";
        return false;
    }
    // Tested before the record is read, so the reason tells why there is no key and not that the
    // inputs changed.
    if (key.empty()) {
        reason = noKeyReason;
        return false;
    }
    return verifyGeneration(record, key, folder, reason);
}

bool publishGeneration(const fs::path& record, const std::string& key, const fs::path& folder, std::string& error) {
    if (!isDigestText(key)) {
        error = "cannot publish an invalid generation key";
        return false;
    }
    GenerationRecord content{key, {}};
    if (!inventoryGeneratedOutput(folder, content.files, error)) return false;
    // Such a record would carry the count 0, which readCount refuses.
    if (content.files.empty()) {
        error = "cannot cache empty generated output";
        return false;
    }
    // The last step, so an earlier failure leaves the old record in place. It does no harm, since
    // verifyGeneration compares its digests with the folder.
    return writeFileAtomically(record, generationRecordText(content), error);
}

}  // namespace korvo::setup
