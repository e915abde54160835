#pragma once
// The cache of generated output. A generation key is one SHA-256 over named inputs (files or
// inline bytes) and metadata pairs; a record under cache/generation names the key of a
// finished generation and every file of its output folder with that file's digest, so a later
// setup can keep the output when nothing that went into it changed.

#include <atomic>
#include <cstddef>
#include <filesystem>
#include <istream>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace korvo::base {
class Sha256;
}

namespace korvo::setup {

struct SemanticInput {
    std::string name;                    // unique within one key
    std::filesystem::path path;          // digested when content is not engaged
    std::optional<std::string> content;  // when engaged, digested instead of any file
};

// What a record file holds: the key and the output folder's files (relative path -> digest).
struct GenerationRecord {
    std::string key;
    std::map<std::string, std::string> files;
};

inline constexpr std::size_t kMaxGeneratedFiles = 1'000'000;

// One item of a keyed stream: its length as 8 little-endian bytes, then its bytes.
void feedField(base::Sha256& digest, std::string_view bytes);

// The '/'-separated text of a walked entry's path below the folder that the walk started from.
std::string relativePathText(const std::filesystem::path& entry, const std::filesystem::path& folder);

// 64 characters of 0-9 and a-f: the only form in which digests travel.
bool isDigestText(std::string_view text);

// A double-quoted text in which '\' escapes the next character; a text without an opening
// quote is read up to the next white space. Leading white space is skipped. False when the
// text is malformed: an unclosed quote, a dangling '\', or a closing quote that is not
// followed by white space or the end.
bool readQuotedItem(std::istream& in, std::string& item);
// The writing side: '"' and '\' escaped.
std::string quotedItem(const std::string& text);

// With a cancel flag, a cancel seen by the digest threads ends the key empty with "cancelled".
std::string generationKey(const std::vector<SemanticInput>& inputs,
                          const std::map<std::string, std::string>& metadata, std::string& error,
                          const std::atomic<bool>* cancel = nullptr);

// digests[i] is the digest of inputs[i]; up to 8 threads.
bool digestInputs(const std::vector<SemanticInput>& inputs, std::vector<std::string>& digests,
                  std::string& error);

bool inventoryGeneratedOutput(const std::filesystem::path& folder,
                              std::map<std::string, std::string>& inventory, std::string& message);

std::string generationRecordText(const GenerationRecord& record);

// Sets the message on every outcome, success included.
bool verifyGeneration(const std::filesystem::path& record, const std::string& expectedKey,
                      const std::filesystem::path& folder, std::string& message);

// The keep-or-regenerate decision for a generated folder, with the reason the log and the
// timing show: reuse off gives "reuse disabled", a rebuild "explicit rebuild" (the record is not
// read), an empty key the reason no key could be made; else verifyGeneration against the key.
bool keepGeneratedOutput(bool reuse, bool rebuild, const std::filesystem::path& record, const std::string& key,
                         const std::filesystem::path& folder, const std::string& noKeyReason, std::string& reason);

bool publishGeneration(const std::filesystem::path& record, const std::string& key,
                       const std::filesystem::path& folder, std::string& error);

}  // namespace korvo::setup
