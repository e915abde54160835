/*
 * Turns progress records in the translator's log into calls of the options' progress sink and
 * tells the caller whether to go on. Fields are picked out by regular expressions rather than a
 * JSON parser, so their order in the line does not matter. Parsed records and folder
 * synchronisation both go through reportCodegenProgress, so the sink gets one kind of record for
 * both.
 */
#include "engine/translator_progress.h"

#include "engine/std_regex.h"

#include <charconv>

namespace korvo::setup {
namespace {

constexpr std::string_view kProgressPrefix = "[setup-timing] ";

struct TranslatorPatterns {
    std::regex stage{"\"stage\":\"([a-z_]+)\""};
    std::regex event{"\"event\":\"(begin|progress)\""};
    std::regex done{"\"done\":([0-9]+)"};
    std::regex total{"\"total\":([0-9]+)"};
};

const TranslatorPatterns& patterns() {
    static const TranslatorPatterns compiled;  // thread-safe on first use
    return compiled;
}

bool cancelled(const CodegenOptions& options) { return options.cancel && options.cancel->load(); }

// The first match's number, 0 without one; false when it does not fit in 64 bits.
bool readCount(const std::string& line, const std::regex& pattern, std::uint64_t& value) {
    value = 0;
    std::smatch match;
    if (!std::regex_search(line, match, pattern)) return true;
    // The pattern demands at least one digit, so the group is not empty and its first iterator may
    // be dereferenced.
    const auto digits = match[1];
    const auto result = std::from_chars(&*digits.first, &*digits.first + digits.length(), value);
    return result.ec == std::errc() && result.ptr == &*digits.first + digits.length();
}

}  // namespace

bool reportCodegenProgress(const CodegenOptions& options, const std::string& stage, std::uint64_t done,
                           std::uint64_t total) {
    if (options.progress) options.progress(CodegenProgress{kMainCodegenProfile.name, stage, done, total});
    return !cancelled(options);
}

bool parseTranslatorLine(const CodegenOptions& options, const std::string& line) {
    // Ordinary log lines cost one comparison.
    if (line.size() >= kProgressPrefix.size() && line.starts_with(kProgressPrefix)) {
        bool found = false;
        std::string stage;
        std::uint64_t done = 0;
        std::uint64_t total = 0;
        try {
            std::smatch match;
            // A total of 0 passes with whatever done holds, while done 5 of total 3 drops the
            // record.
            found = std::regex_search(line, match, patterns().stage) && std::regex_search(line, patterns().event) &&
                    readCount(line, patterns().done, done) && readCount(line, patterns().total, total) &&
                    !(total != 0 && total < done);
            // readCount fills its own match, so group 1 here is still the stage name.
            if (found) stage = match[1].str();
        } catch (const std::exception&) {
            found = false;  // a line that cannot be read is skipped like any other
        }
        if (found) reportCodegenProgress(options, stage, done, total);
    }
    // Ordinary lines get this answer too, so cancelling does not have to wait for a progress
    // record.
    return !cancelled(options);
}

bool reportOutputSyncProgress(const CodegenOptions& options, std::size_t done, std::size_t total) {
    return reportCodegenProgress(options, "synchronizing output", done, total);
}

}  // namespace korvo::setup
