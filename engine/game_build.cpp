/*
 * Builds the game by running CMake twice, first to configure and then to compile, with one log and
 * one progress sink shared by both runs. Before configuring, it clears CMake's cached state if
 * that state was made for another source folder or by another bundled compiler. The folder check
 * reads CMake's own cache, while the compiler check compares a digest of the SDK with a record
 * kept in the build folder. That record is replaced after a successful configure, so the order of
 * reset, configure, record and compile matters. Errors travel through the caller's string, and the
 * optional timing session gets a stage per step.
 */
#include "engine/game_build.h"

#include "engine/file_primitives.h"
#include "engine/generation_cache.h"
#include "engine/release_identity.h"

#include "setup/paths.h"

#include <cctype>
#include <fstream>

namespace fs = std::filesystem;

namespace korvo::setup {
namespace {

using tessera::timing::Span;

// The text before the source folder's path on its line in CMakeCache.txt.
constexpr std::string_view kHomeDirectoryKey = "CMAKE_HOME_DIRECTORY:INTERNAL=";

// The llvm-mingw root wins when both are set, and an empty result means that the system's clang is
// used. The reference points into the toolchain argument, so it must not outlive it.
const fs::path& compilerSdk(const Toolchain& toolchain) {
    return !toolchain.llvmMingwRoot.empty() ? toolchain.llvmMingwRoot : toolchain.linuxToolchainRoot;
}

// Opens the log anew for one line and closes it again on return. If the file cannot be opened the
// line is lost and the build goes on.
void appendToLog(const fs::path& log, const std::string& line) {
    std::ofstream out(log, std::ios::binary | std::ios::app);
    out << line << '\n';
}

const char* stageResult(const ProcessResult& result) {
    if (result.started && result.exitCode == 0) return "success";
    return result.cancelled ? "cancelled" : "failed";
}

// The shared outcome of both CMake runs; true when it ran to a zero exit.
bool runSucceeded(const ProcessResult& result, const std::string& failure,
                  std::string& error) {
    // Tested first, so that a run stopped on request is reported as cancelled and not as a failed
    // start or a bad exit code.
    if (result.cancelled) {
        error = "cancelled";
        return false;
    }
    // Without a process the exit code means nothing and the log may not explain it, so the
    // launcher's own error is passed on.
    if (!result.started) {
        error = result.error;
        return false;
    }
    if (result.exitCode != 0) {
        error = failure;
        return false;
    }
    return true;
}

// CMake keeps the source folder and the compiler in its cache and objects under CMakeFiles:
// both go when either changed, so the next configure starts clean. A configuration that stays
// would be built on as if it had gone, so a removal that fails stops the build.
bool clearBuildConfiguration(const fs::path& buildFolder, std::string& error) {
    // Two error codes, because a successful second removal would clear the first one's error. An
    // entry that does not exist is no error, so an empty build folder passes.
    std::error_code cacheError;
    std::error_code filesError;
    fs::remove(buildFolder / "CMakeCache.txt", cacheError);
    fs::remove_all(buildFolder / "CMakeFiles", filesError);
    if (!cacheError && !filesError) return true;
    error = "cannot reset the build configuration in " + pathText(buildFolder);
    return false;
}

}  // namespace

// While configuring, the phase is forced to "configure" and each line is reported, even with a
// total of 0. In another phase a phase found by the parser is kept, and a record with total 0 is
// dropped.
bool forwardBuildOutput(const std::string& phase, const BuildProgressSink& progress, const std::string& line) {
    BuildProgress record = parseBuildProgress(line);
    if (phase == "configure") record.phase = "configure";
    else if (record.phase.empty()) record.phase = phase;
    if (progress && (record.total >= 1 || record.phase == "configure")) progress(record);
    return true;
}

// The opening record goes straight to the sink, since forwardBuildOutput would drop its total of 0
// outside the configure phase. The line callback holds references to phase and progress, so it is
// valid only during this call.
ProcessResult runWithProgress(const fs::path& program, const std::vector<std::string>& arguments,
                              const fs::path& workingFolder, const fs::path& log, const std::string& phase,
                              const BuildProgressSink& progress, const std::atomic<bool>* cancel) {
    if (progress) progress(BuildProgress{0, 0, phase});
    return runProcessWithLog(
        program, arguments, workingFolder, log,
        [&phase, &progress](const std::string& line) { return forwardBuildOutput(phase, progress, line); }, cancel);
}

std::vector<std::string> cmakeConfigureArguments(const fs::path& releaseRoot, const fs::path& buildFolder,
                                                 const Toolchain& toolchain, const fs::path& recompRoot) {
    std::vector<std::string> arguments = {
        "-S",
        pathText(releaseRoot / "app"),
        "-B",
        pathText(buildFolder),
        "-G",
        "Ninja",
        "-DCMAKE_BUILD_TYPE=Release",
        "-DKORVO_BUILD_GAME=ON",
        "-DKORVO_BUILD_TESTS=OFF",
        "-DQARN_ENABLE_SCCACHE=OFF",
        "-DQARN_ENABLE_AGRESSIVE_LOGS=OFF",
        "-DQARN_ENABLE_VULKAN_GS=ON",
        "-DQARN_PARALLEL_GS_SOURCE_DIR=" + pathText(releaseRoot / "app" / "deps" / "parallel-gs"),
    };
    if (!recompRoot.empty()) arguments.push_back("-DKORVO_RECOMP_ROOT=" + pathText(recompRoot));
    if (!toolchain.ninja.empty()) arguments.push_back("-DCMAKE_MAKE_PROGRAM=" + pathText(toolchain.ninja));
    // Same precedence as compilerSdk, so that the compiler configured here is the one whose
    // identity is recorded.
    if (!toolchain.llvmMingwRoot.empty()) {
        arguments.push_back("-DCMAKE_TOOLCHAIN_FILE=" +
                            pathText(releaseRoot / "tools" / "windows" / "llvm-mingw.cmake"));
        arguments.push_back("-DLLVM_MINGW_ROOT=" + pathText(toolchain.llvmMingwRoot));
    } else if (toolchain.linuxToolchainRoot.empty()) {
        // No bundled SDK: clang, clang++ and LLD are named without a path and CMake has to find
        // them on the system.
        arguments.insert(arguments.end(),
                         {"-DCMAKE_C_COMPILER=clang", "-DCMAKE_CXX_COMPILER=clang++", "-DCMAKE_LINKER_TYPE=LLD"});
    } else {
        arguments.push_back("-DCMAKE_TOOLCHAIN_FILE=" + pathText(releaseRoot / "tools" / "linux" / "clang.cmake"));
        arguments.push_back("-DKORVO_LINUX_TOOLCHAIN_ROOT=" + pathText(toolchain.linuxToolchainRoot));
    }
    if (!toolchain.ffmpegPrebuilt.empty())
        arguments.push_back("-DQARN_FFMPEG_PREBUILT_URL=" + pathText(toolchain.ffmpegPrebuilt));
    if (!toolchain.ffmpegRoot.empty()) arguments.push_back("-DQARN_FFMPEG_ROOT=" + pathText(toolchain.ffmpegRoot));
    std::error_code ec;
    // Points FetchContent at sources shipped with the release. For "imgui" the folder
    // app/deps/imgui-src gives FETCHCONTENT_SOURCE_DIR_IMGUI; a folder that is missing or cannot
    // be queried adds no argument.
    for (const std::string name : {"imgui", "raylib", "rlimgui"}) {
        const fs::path source = releaseRoot / "app" / "deps" / (name + "-src");
        if (!fs::exists(source, ec)) continue;
        std::string upper = name;
        for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        arguments.push_back("-DFETCHCONTENT_SOURCE_DIR_" + upper + "=" + pathText(source));
    }
    // The raylib folder alone decides this. The option stops FetchContent from downloading or
    // updating, so dependencies must then already be on disk.
    if (fs::exists(releaseRoot / "app" / "deps" / "raylib-src", ec))
        arguments.push_back("-DFETCHCONTENT_FULLY_DISCONNECTED=ON");
    return arguments;
}

// Returns false without touching the error when there is no cache, no recorded folder or the same
// folder. The caller therefore has to pass an empty error string to tell these from a failed
// removal.
bool resetMovedBuildTree(const fs::path& buildFolder, const fs::path& sourceFolder, std::string& error) {
    std::ifstream cache(buildFolder / "CMakeCache.txt");
    if (!cache) return false;
    std::string recorded;
    std::string line;
    while (std::getline(cache, line))
        if (line.size() >= kHomeDirectoryKey.size() && line.starts_with(kHomeDirectoryKey))
            recorded = line.substr(kHomeDirectoryKey.size());
    // Closed before the removal below, because Windows normally refuses to delete a file that is
    // still open.
    cache.close();
    while (!recorded.empty() && (recorded.back() == ' ' || recorded.back() == '\r')) recorded.pop_back();
    if (recorded.empty()) return false;
    // Compares the paths as text, without resolving links. The same folder reached through a link
    // counts as moved, which costs a fresh configure and full compile.
    if (withoutTrailingSeparator(pathFromText(recorded).lexically_normal()) ==
        withoutTrailingSeparator(sourceFolder.lexically_normal()))
        return false;
    return clearBuildConfiguration(buildFolder, error);
}

std::string compilerSdkIdentity(const fs::path& releaseRoot, const Toolchain& toolchain, std::string& error) {
    const fs::path& sdk = compilerSdk(toolchain);
    if (sdk.empty()) return {};
    std::vector<SemanticInput> inputs;
    if (!addSourceTreeInputs(sdk, "compiler-sdk", inputs, error)) return {};
    const fs::path toolchainFile = !toolchain.llvmMingwRoot.empty()
                                       ? releaseRoot / "tools" / "windows" / "llvm-mingw.cmake"
                                       : releaseRoot / "tools" / "linux" / "clang.cmake";
    // The toolchain file lies outside the SDK but steers how the compiler is used, so a change to
    // it must change the identity too.
    inputs.push_back({"toolchain", toolchainFile, std::nullopt});
    // The purpose text is part of the digest: editing it changes the identity and so resets
    // existing build folders on their next build.
    return generationKey(inputs, {{"purpose", "native-toolchain-1"}}, error);
}

bool buildGame(const fs::path& releaseRoot, const fs::path& buildFolder, const Toolchain& toolchain,
               const fs::path& log, const BuildProgressSink& progress, fs::path& gameExecutable, std::string& error,
               const std::atomic<bool>* cancel, const fs::path& recompRoot, tessera::timing::Session* session,
               std::uint64_t parent) {
    {
        // Failures are ignored here. The old log goes before the first appendToLog, so that notes
        // from this build are not added to the previous one's.
        std::error_code ignored;
        fs::create_directories(buildFolder, ignored);
        fs::create_directories(log.parent_path(), ignored);
        fs::remove(log, ignored);
    }
    {
        // A separate string, so that text already in the caller's error is not taken for a failed
        // reset.
        std::string resetError;
        if (resetMovedBuildTree(buildFolder, releaseRoot / "app", resetError)) {
            appendToLog(log, "-- the release moved to " + pathText(releaseRoot) + ": the build configuration was reset");
        } else if (!resetError.empty()) {
            error = resetError;
            return false;
        }
    }

    // A changed compiler must not reuse objects made by the one before.
    const fs::path toolchainRecord = buildFolder / "setup-toolchain.record";
    std::string identity;
    {
        Span stage(session, "compiler_identity", parent);
        identity = compilerSdkIdentity(releaseRoot, toolchain, error);
        stage.fields["compiler_sdk_sha256"] = identity.empty() ? "unavailable" : identity;
        // An empty identity is normal without an SDK. With one it means that the digest failed,
        // and the error is already set.
        if (!compilerSdk(toolchain).empty()) {
            if (identity.empty()) return false;
            if (readFirstLine(toolchainRecord) != identity && fs::exists(buildFolder / "CMakeCache.txt")) {
                if (!clearBuildConfiguration(buildFolder, error)) return false;
                appendToLog(log, "-- bundled compiler identity changed: resetting native configuration and objects");
            }
        }
        stage.end("success");
    }

    const std::string logText = pathText(log);
    {
        Span stage(session, "configure", parent);
        const ProcessResult result =
            runWithProgress(toolchain.cmake, cmakeConfigureArguments(releaseRoot, buildFolder, toolchain, recompRoot),
                            releaseRoot, log, "configure", progress, cancel);
        stage.end(stageResult(result));
        if (!runSucceeded(result, "configuring the build failed; see " + logText, error)) return false;
    }
    // Written after the configure has succeeded. If it failed, the old record stays, still differs
    // from the new identity, and the next build clears the configuration again.
    if (!identity.empty() && !writeFileAtomically(toolchainRecord, identity + "\n", error)) return false;

    ProcessResult built;
    {
        Span stage(session, "ninja", parent);
        built = runWithProgress(toolchain.cmake, {"--build", pathText(buildFolder), "--target", "korvo"}, releaseRoot,
                                log, "build", progress, cancel);
        stage.end(stageResult(built));
    }
    // Runs before the compile result is judged, so a failed or cancelled build leaves its ninja
    // log too. A run called "r7" gives ninja-r7.tsv beside the log, and a failed copy marks the
    // stage but not the build.
    if (session) {
        Span stage(session, "ninja_log_snapshot", parent);
        const fs::path ninjaLog = buildFolder / ".ninja_log";
        std::error_code ec;
        if (fs::exists(ninjaLog, ec)) {
            fs::copy_file(ninjaLog, log.parent_path() / ("ninja-" + session->run + ".tsv"),
                          fs::copy_options::overwrite_existing, ec);
            stage.end(ec ? "failed" : "success");
        } else {
            stage.end("unavailable");
        }
    }
    if (!runSucceeded(built, "compiling the game failed; see " + logText, error)) return false;

    // The suffix follows the toolchain, not the host. The path is handed to the caller even when
    // the file turns out to be missing.
    gameExecutable = buildFolder / (toolchain.llvmMingwRoot.empty() ? "korvo" : "korvo.exe");
    if (fs::exists(gameExecutable)) return true;
    error = "the build finished but " + pathText(gameExecutable) + " is missing";
    return false;
}

}  // namespace korvo::setup
