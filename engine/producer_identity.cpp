/*
 * Collects the named inputs that stand for whatever generates code. For the external translator, a
 * query run writes a listing to a log, which is then searched for its header and parsed into one
 * input per file. For the in-process side, the objects loaded into this process are walked,
 * filtered by lower-cased file name and added as runtime inputs. Both routes append to the
 * caller's vector and return false with a text in error on failure; the lifters' own identity is a
 * constant built into the program.
 */
#include "engine/producer_identity.h"

#include "engine/process_run.h"

#include "setup/paths.h"

#include <exception>
#include <fstream>
#include <link.h>
#include <map>
#include <string_view>

namespace korvo::setup {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kDependencyHeader = "TESSERA_PRODUCER_DEPS 1";
constexpr const char* kDependencyUnavailable = "translator dependency identity unavailable";

// Compared with lower-cased file names, so entries must be lower case themselves. A prefix leaves
// room for a version: libavutil matches libavutil.so.58, while libc.so does not match
// libcrypto.so.3.
constexpr std::string_view kRuntimePrefixes[] = {"libc++",  "libstdc++", "libunwind", "libgcc_s", "libc.so",
                                                 "libm.so", "ld-linux",  "avutil-",   "libavutil"};
constexpr std::string_view kRuntimeNames[] = {"ntdll.dll", "msvcrt.dll", "ucrtbase.dll", "kernel32.dll",
                                              "kernelbase.dll"};

bool startsWithAny(std::string_view name, std::initializer_list<std::string_view> prefixes) {
    for (auto prefix : prefixes)
        if (name.starts_with(prefix)) return true;
    return false;
}

bool isRuntimeLibraryName(std::string_view name) {
    for (auto prefix : kRuntimePrefixes)
        if (name.starts_with(prefix)) return true;
    for (auto known : kRuntimeNames)
        if (name == known) return true;
    return false;
}

}  // namespace

bool runProducerDependencyQuery(const fs::path& translator, const fs::path& workingFolder, const fs::path& logFile,
                                const std::atomic<bool>* cancel) {
    const ProcessResult result = runProcess(translator, {"--producer-dependencies"}, workingFolder, logFile, cancel);
    return result.started && !result.cancelled && result.exitCode == 0;
}

bool readTranslatorDependencies(std::istream& output, const fs::path& translator, const fs::path& workingFolder,
                                std::vector<SemanticInput>& inputs, std::string& error) {
    // Whatever the translator prints before the header is its own business.
    std::string line;
    bool found = false;
    // Testing found first keeps getline from also swallowing the line after the header, which is
    // already part of the listing.
    while (!found && std::getline(output, line)) {
        std::string_view text = line;
        if (text.ends_with('\r')) text.remove_suffix(1);
        found = text == kDependencyHeader;
    }
    if (!found) {
        error = kDependencyUnavailable;
        return false;
    }
    // Appended before the listing is parsed, so a later failure leaves this entry in inputs.
    inputs.push_back({"translator", translator, std::nullopt});

    // Inputs are named by file name alone, so the key does not depend on where the release
    // lies; two listed files with one name would then be indistinguishable.
    std::map<std::string, fs::path> listed;
    for (;;) {
        output >> std::ws;
        // peek gives end-of-file after a read error too, so the bad() test after the loop tells a
        // broken stream from a finished list.
        if (output.peek() == std::char_traits<char>::eof()) break;
        std::string item;
        if (!readQuotedItem(output, item)) {
            error = "incomplete translator dependency identity";
            return false;
        }
        fs::path path = pathFromText(item);
        if (!path.has_root_directory()) path = workingFolder / path;
        // emplace refuses a name already present, so a/x.dll and b/x.dll together fail, and so
        // does one path listed twice.
        if (!listed.emplace(pathText(path.filename()), path).second) {
            error = "ambiguous translator dependency identity";
            return false;
        }
    }
    if (output.bad()) {
        error = "incomplete translator dependency identity";
        return false;
    }
    if (listed.empty()) {
        error = "empty translator dependency identity";
        return false;
    }
    // The map hands names out sorted, so the order of the translator's listing does not reach
    // inputs.
    for (const auto& [key, path] : listed) inputs.push_back({"translator-dependency/" + key, path, std::nullopt});
    return true;
}

bool translatorDependencyIdentity(const fs::path& translator, const fs::path& workingFolder, const fs::path& logFile,
                                  std::vector<SemanticInput>& inputs, std::string& error,
                                  const std::atomic<bool>* cancel) {
    try {
        std::error_code ignored;
        // Output is appended to the log, so an older listing left in it would be found first.
        fs::remove(logFile, ignored);  // the log then holds this run alone
        if (!runProducerDependencyQuery(translator, workingFolder, logFile, cancel)) {
            error = kDependencyUnavailable;
            return false;
        }
        std::ifstream log(logFile, std::ios::binary);
        if (!log) {
            error = kDependencyUnavailable;
            return false;
        }
        return readTranslatorDependencies(log, translator, workingFolder, inputs, error);
    } catch (const std::exception& e) {
        error = e.what();
        return false;
    }
}

// Zero lets dl_iterate_phdr go on to the next object, any other value ends the walk. An exception
// must not cross that C function's frames, so a failure is passed on through objects.failed.
// Objects with no name, and the kernel's vdso, give no file path to record.
int collectLoadedObject(const dl_phdr_info& info, LoadedObjects& objects) {
    const char* name = info.dlpi_name;
    if (name == nullptr || *name == '\0' || std::string_view(name).starts_with("linux-vdso")) return 0;
    try {
        objects.paths.emplace_back(name);
    } catch (const std::exception&) {
        objects.failed = true;
        return 1;
    }
    return 0;
}

int collectLoadedObjectCallback(dl_phdr_info* info, std::size_t, void* objects) {
    return collectLoadedObject(*info, *static_cast<LoadedObjects*>(objects));
}

bool addRuntimeLibraryInputs(const std::vector<fs::path>& loaded, std::vector<SemanticInput>& inputs,
                             std::string& error) {
    try {
        std::map<std::string, fs::path> matched;
        for (const auto& path : loaded) {
            std::string name = pathText(path.filename());
            for (char& c : name)
                if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
            if (isRuntimeLibraryName(name)) matched.emplace(name, path);  // the first load wins
        }
        bool standardLibrary = false;
        bool avutil = false;
        for (const auto& [name, path] : matched) {
            standardLibrary = standardLibrary || startsWithAny(name, {"libc++", "libstdc++"});
            avutil = avutil || startsWithAny(name, {"avutil-", "libavutil"});
        }
        // Tested before anything is appended: libstdc++.so.6 with libavutil.so.58 passes, either
        // one alone fails.
        if (!standardLibrary || !avutil) {
            error = "VU producer runtime identity unavailable";
            return false;
        }
        for (const auto& [name, path] : matched) inputs.push_back({"runtime/" + name, path, std::nullopt});
        return true;
    } catch (const std::exception& e) {
        error = e.what();
        return false;
    }
}

bool vuProducerRuntimeInputs(std::vector<SemanticInput>& inputs, std::string& error) {
    LoadedObjects objects;
    dl_iterate_phdr(collectLoadedObjectCallback, &objects);
    // A cut-off walk may have missed a library, and the inputs would then differ for the same
    // runtime, so a partial list is refused.
    if (objects.failed) {
        error = "Incomplete producer dependency list";
        return false;
    }
    return addRuntimeLibraryInputs(objects.paths, inputs, error);
}

const char* vuProducerIdentity() {
    // Written at build time from the lifter sources and tables (engine/vu_producer_identity.cmake).
    static constexpr char kIdentity[] =
#include "vu_producer_identity.inc"
        ;
    return kIdentity;
}

}  // namespace korvo::setup
