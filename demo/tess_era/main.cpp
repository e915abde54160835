// tess_era: the demo release's stand-in for the external translator. It keeps the contract
// the setup relies on: the producer-dependency query, the configuration keys, the timing
// arguments, "[setup-timing] " progress lines, a deterministic output folder and its exit
// codes (0 done, 1 bad input, 2 bad configuration or command line).
//
// Switches for tests, read from the environment:
//   TESS_ERA_TEST_EXIT=N         exit with N after the configuration is read
//   TESS_ERA_TEST_DELAY_MS=N     spend N ms on every function
//   TESS_ERA_TEST_GRANDCHILD=F   leave a process of its own session running; its id goes to F

#include "demo/tess_era/config_file.h"
#include "demo/tess_era/function_map.h"
#include "demo/tess_era/translated_code.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;
using namespace korvo::demo;

namespace {

// A relative path, so the program must run from the folder that holds external/.
constexpr const char* kRuntimeHeader = "external/Tessera/runtime/tess_runtime.h";
constexpr long long kDefaultFunctionsPerFile = 32;

const char kUsage[] =
    "usage: tess_era CONFIG.toml [--timing-run ID --timing-profile NAME --timing-identity SHA256]\n"
    "       tess_era --producer-dependencies\n";

// Shared by the stages of one run: each takes its id from nextId and measures time from start. Ids
// begin at 1, so none equals the parent value 0 that each record carries.
struct Timing {
    std::string run;
    std::string profile = "main";
    std::string identity;
    std::uint64_t nextId = 0;
    std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
};

std::string jsonText(const std::string& text) {
    std::string out = "\"";
    for (const char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (static_cast<unsigned char>(c) < 0x20) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned>(static_cast<unsigned char>(c)));
            out += escaped;
        } else {
            out += c;
        }
    }
    return out + "\"";
}

// One record of the timing log's line format, behind the progress prefix, on standard output.
struct Stage {
    // Held by reference, so the Timing must outlive its stages.
    Timing& timing;
    std::string name;
    std::uint64_t id;
    std::int64_t beganUs;

    std::int64_t nowUs() const {
        return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - timing.start)
            .count();
    }
    // extra is pasted in as raw JSON and must be empty or start with a comma. The stage name and
    // event are not escaped either, so they must be plain words.
    void record(const std::string& event, const std::string& extra) const {
        std::printf("[setup-timing] {\"schema\":1,\"clock\":\"process-steady\",\"run\":%s,\"producer\":\"tess_era\","
                    "\"profile\":%s,\"id\":%llu,\"parent\":0,\"stage\":\"%s\",\"event\":\"%s\",\"at_us\":%lld%s}\n",
                    jsonText(timing.run).c_str(), jsonText(timing.profile).c_str(),
                    static_cast<unsigned long long>(id), name.c_str(), event.c_str(),
                    static_cast<long long>(nowUs()), extra.c_str());
        // Output to a pipe is normally held back in a buffer; flushing lets the reader see each
        // record as it happens.
        std::fflush(stdout);
    }
    Stage(Timing& t, std::string stage) : timing(t), name(std::move(stage)), id(++t.nextId), beganUs(0) {
        beganUs = nowUs();
        record("begin", "");
    }
    void progress(std::size_t done, std::size_t total) const {
        record("progress", ",\"counts\":{\"done\":" + std::to_string(done) + ",\"total\":" + std::to_string(total) + "}");
    }
    // No destructor calls this, so a stage left through an early return shows a begin record and
    // no end.
    void end(const char* result) const {
        record("end", ",\"duration_us\":" + std::to_string(nowUs() - beganUs) + ",\"result\":\"" + result +
                          "\",\"counts\":{}");
    }
};

// Hands the code back so that callers can report and return in one statement.
int fail(int code, const std::string& message) {
    std::fprintf(stderr, "tess_era: %s\n", message.c_str());
    return code;
}

bool readFile(const fs::path& file, std::string& text) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return false;
    text.assign(std::istreambuf_iterator<char>(in), {});
    return !in.bad();
}

// Unset and empty both give the fallback. Text that is not a number reads as 0, which for
// TESS_ERA_TEST_EXIT means exit code 0.
long long environmentNumber(const char* name, long long fallback) {
    const char* value = std::getenv(name);
    return value && *value ? std::atoll(value) : fallback;
}

// The caller returns at once while the forked child stays here until it is killed. setsid takes
// the child out of the caller's process group, so a signal sent to that group does not reach it.
void leaveGrandchild(const char* pidFile) {
    const pid_t child = ::fork();
    // Covers the parent and also a failed fork, which returns -1; the translation then goes on
    // without the extra process.
    if (child != 0) return;
    ::setsid();
    // Written under another name and then renamed, so whoever waits for pidFile never finds it
    // empty or half written.
    const std::string temporary = std::string(pidFile) + ".tmp";
    if (FILE* out = std::fopen(temporary.c_str(), "w")) {
        std::fprintf(out, "%d\n", static_cast<int>(::getpid()));
        std::fclose(out);
        std::rename(temporary.c_str(), pidFile);
    }
    // The child keeps the inherited standard output and error open, so a reader waiting for end of
    // file on them waits for the child too. The loop is needed because pause returns after a
    // handled signal.
    for (;;) ::pause();
}

// Runs three stages in order: load and check everything, translate in memory, then write. Nothing
// reaches the output folder until the whole translation has succeeded.
int translate(const fs::path& configFile, Timing& timing) {
    if (const char* pidFile = std::getenv("TESS_ERA_TEST_GRANDCHILD")) leaveGrandchild(pidFile);

    Stage load(timing, "load_input");
    std::string configText;
    if (!readFile(configFile, configText)) return fail(2, "cannot read the configuration " + configFile.string());
    std::map<std::string, ConfigValue> config;
    std::string error;
    if (!parseConfigText(configText, config, error)) return fail(2, configFile.string() + ": " + error);
    // A missing key, a value that is not a string and an empty string all count as not given.
    const auto text = [&](const char* key, std::string& value) {
        const auto found = config.find(key);
        if (found == config.end() || !found->second.isText || found->second.text.empty()) return false;
        value = found->second.text;
        return true;
    };
    std::string inputPath, mapPath, outputPath;
    for (const auto& [key, value] : {std::pair{"input", &inputPath}, {"ghidra_output", &mapPath}, {"output", &outputPath}})
        if (!text(key, *value)) return fail(2, configFile.string() + ": the key " + key + " must name a path");
    // A string under a numeric key is ignored in favour of the fallback, while a boolean counts as
    // 0 or 1, so functions_per_file = true puts one function in each file.
    const auto number = [&](const char* key, long long fallback) {
        const auto found = config.find(key);
        return found == config.end() || found->second.isText ? fallback : found->second.number;
    };
    const long long loadAddress = number("load_address", kDemoLoadAddress);
    const long long perFile = number("functions_per_file", kDefaultFunctionsPerFile);
    // These bounds must hold before the casts further down: the address goes into 32 bits and
    // perFile becomes unsigned.
    if (loadAddress < 0 || loadAddress > 0xFFFFFFFFll || perFile <= 0)
        return fail(2, configFile.string() + ": load_address or functions_per_file out of range");

    // Placed after the configuration checks, so a bad configuration still exits with 2, and before
    // the input is opened. -1 stands for unset because 0 is a code a test can ask for.
    if (const long long code = environmentNumber("TESS_ERA_TEST_EXIT", -1); code >= 0)
        return fail(static_cast<int>(code), "exiting with " + std::to_string(code) + " as TESS_ERA_TEST_EXIT asks");

    std::string input, mapText, runtimeHeader;
    if (!readFile(inputPath, input)) return fail(1, "cannot read the input " + inputPath);
    if (!readFile(mapPath, mapText)) return fail(1, "cannot read the function map " + mapPath);
    if (!readFile(kRuntimeHeader, runtimeHeader)) return fail(1, std::string("cannot read ") + kRuntimeHeader);
    std::vector<MappedFunction> functions;
    if (!parseFunctionMap(mapText, functions, error)) return fail(1, mapPath + ": " + error);
    load.end("success");

    Stage recompile(timing, "recompile");
    const long long delayMs = environmentNumber("TESS_ERA_TEST_DELAY_MS", 0);
    std::vector<OutputFile> files;
    // The callback runs once per function, after its code is generated, so the delay stretches the
    // run by delayMs times the number of functions and comes before each progress record.
    if (!translateFunctions(input, static_cast<std::uint32_t>(loadAddress), functions,
                            static_cast<std::size_t>(perFile), files, error,
                            [&](std::size_t done, std::size_t total) {
                                if (delayMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
                                recompile.progress(done, total);
                            }))
        return fail(1, error);
    recompile.end("success");

    Stage write(timing, "write_output");
    // The generated files include this header by its bare name, so a copy must sit beside them.
    files.push_back({"tess_runtime.h", runtimeHeader});
    std::error_code ec;
    // An existing folder is fine. The error code is not examined, since a folder that could not be
    // made shows up as a failed write below.
    fs::create_directories(outputPath, ec);
    for (std::size_t i = 0; i < files.size(); ++i) {
        std::ofstream out(fs::path(outputPath) / files[i].name, std::ios::binary | std::ios::trunc);
        out << files[i].text;
        // Closing first flushes the buffer, so a late failure such as a full disk is caught by the
        // test that follows.
        out.close();
        if (!out) return fail(1, "cannot write " + (fs::path(outputPath) / files[i].name).string());
        write.progress(i + 1, files.size());
    }
    write.end("success");
    // The file count includes the manifest and the runtime header: 96 functions at 32 per file
    // give 3 + 2 = 5.
    std::printf("tess_era: translated %zu functions into %zu files\n", functions.size(), files.size());
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> arguments(argv + 1, argv + argc);
    // Answers only when it is the sole argument; next to others it falls through to the usage
    // message.
    if (arguments.size() == 1 && arguments[0] == "--producer-dependencies") {
        // Everything that shapes the output besides the translator itself and its three inputs.
        std::printf("tess_era demo translator\nTESSERA_PRODUCER_DEPS 1\n\"%s\"\n", kRuntimeHeader);
        return 0;
    }
    Timing timing;
    fs::path config;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& a = arguments[i];
        // Points at the field that the flag fills, or is null when the argument is not a known
        // flag.
        std::string* value = a == "--timing-run" ? &timing.run
                             : a == "--timing-profile" ? &timing.profile
                             : a == "--timing-identity" ? &timing.identity
                                                        : nullptr;
        // A flag takes the next argument whatever it looks like. A flag in last place, an unknown
        // option or a second configuration path ends in the usage message and exit code 2.
        if (value && i + 1 < arguments.size()) {
            *value = arguments[++i];
        } else if (!value && config.empty() && !a.starts_with("--")) {
            config = a;
        } else {
            std::fputs(kUsage, stderr);
            return 2;
        }
    }
    if (config.empty()) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    return translate(config, timing);
}
