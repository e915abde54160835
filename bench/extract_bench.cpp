// The verified extraction of a full-size disc (2,756,397,700 bytes in 50 files) against the
// plain way of doing the same by hand: xorriso extracting the image, then sha256sum checking
// the extracted files against the table. Both run in this one process, one after the other,
// on the same image; the ratio of their times is the figure to watch (target: <= 1.0).
// extractDisc also waits until every file is on the disk (the install marker vouches for
// them after a power cut); the baseline leaves its files in memory, so the ratio holds that
// wait too.
//
//   korvo-bench-extract [WORK]    WORK: a folder with room for about 5.6 GB (default: a new
//                                 folder in the temporary folder); everything made is removed
//
// korvo-make-demo, beside this program, writes the image and its table.

#include "setup/disc_extract.h"
#include "setup/paths.h"
#include "tests/support/sha256sum_manifest.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <iostream>
#include <regex>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;
using namespace korvo::setup;

namespace {

double now() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Runs a program in a folder with its output in the log; true when it exits with 0.
bool run(const std::vector<std::string>& arguments, const fs::path& folder, const fs::path& log) {
    const pid_t child = ::fork();
    if (child < 0) return false;
    if (child == 0) {
        const int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        if (out < 0 || ::dup2(out, 1) < 0 || ::dup2(out, 2) < 0 || ::chdir(folder.c_str()) != 0) ::_exit(127);
        std::vector<char*> argv;
        for (const std::string& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        ::execvp(argv[0], argv.data());
        ::_exit(127);
    }
    int status = 0;
    while (::waitpid(child, &status, 0) < 0) {
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// xorriso keeps the image's read-only modes on what it extracts.
void removeTree(const fs::path& folder) {
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(folder, ec); !ec && it != fs::recursive_directory_iterator(); it.increment(ec))
        fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
    fs::permissions(folder, fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(folder, ec);
}

struct Table {
    std::vector<std::string> paths, digests;
    std::vector<DiscFile> rows;
};

// The rows of the generated table source: {"PATH", SIZEull, "SHA256"},
bool readTable(const fs::path& file, Table& table) {
    std::ifstream in(file);
    const std::regex row(R"re(\{"([^"]+)", ([0-9]+)ull, "([0-9a-f]{64})"\},)re");
    std::vector<std::uint64_t> sizes;
    for (std::string line; std::getline(in, line);) {
        std::smatch m;
        if (!std::regex_match(line, m, row)) continue;
        table.paths.push_back(m[1]);
        sizes.push_back(std::stoull(m[2]));
        table.digests.push_back(m[3]);
    }
    for (std::size_t i = 0; i < sizes.size(); ++i)
        table.rows.push_back({table.paths[i].c_str(), sizes[i], table.digests[i].c_str()});
    return !table.rows.empty();
}

// Whatever happens, the gigabytes made in the work folder go again.
struct WorkFolder {
    fs::path path;
    ~WorkFolder() { removeTree(path); }
};

int fail(const std::string& message, const fs::path& log = {}) {
    std::cerr << "korvo-bench-extract: " << message << '\n';
    if (!log.empty()) std::cerr << std::ifstream(log).rdbuf();
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    std::error_code ec;
    fs::path work;
    if (argc > 1) {
        work = fs::absolute(argv[1]) / "korvo-bench-extract";
    } else {
        std::string pattern = (fs::temp_directory_path() / "korvo-bench-extract-XXXXXX").string();
        if (!::mkdtemp(pattern.data())) return fail("cannot make a work folder");
        work = pattern;
    }
    removeTree(work);
    fs::create_directories(work, ec);
    const WorkFolder cleanup{work};
    const fs::path makeDemo = fs::read_symlink("/proc/self/exe", ec).parent_path() / "korvo-make-demo";
    const fs::path image = work / "full.iso", log = work / "commands.log";

    std::cout << "Writing the full-size demo image and its table in " << pathText(work) << " ..." << std::endl;
    Table table;
    if (!run({makeDemo.string(), "iso", image.string(), "--full-size"}, work, log) ||
        !run({makeDemo.string(), "full-table", (work / "table").string()}, work, log) ||
        !readTable(work / "table/disc_files.inc", table))
        return fail("korvo-make-demo failed:", log);
    const DiscSpec spec{"Korvoria (PAL)", "korvo", table.rows.data(), table.rows.size()};
    std::uint64_t total = 0;
    for (const DiscFile& row : table.rows) total += row.size;
    std::ofstream(work / "SHA256SUMS") << korvo::test::sha256sumManifest(spec);
    // Both runs start with the image in the page cache and nothing waiting to be written.
    ::sync();

    const double oursStart = now();
    IsoImage iso;
    std::string error;
    if (!iso.open(image, error) || !findSupportedDisc(iso, &spec, 1, error) ||
        !extractDisc(iso, spec, work / "ours", {}, error))
        return fail(error);
    const double ours = now() - oursStart;
    removeTree(work / "ours");
    ::sync();

    const double baseStart = now();
    if (!run({"xorriso", "-osirrox", "on", "-indev", image.string(), "-extract", "/", (work / "base").string()}, work, log))
        return fail("xorriso failed:", log);
    const double extracted = now();
    fs::create_directories(work / "base", ec);
    if (!run({"sha256sum", "-c", "--quiet", (work / "SHA256SUMS").string()}, work / "base", log))
        return fail("sha256sum -c failed:", log);
    const double baseEnd = now();
    const double baseline = baseEnd - baseStart;

    std::printf("disc: %zu files, %llu bytes\n", table.rows.size(), static_cast<unsigned long long>(total));
    std::printf("verified extraction (extractDisc):           %7.2f s  %6.0f MB/s\n", ours, total / ours / 1e6);
    std::printf("baseline (xorriso -extract + sha256sum -c):  %7.2f s  (%.2f s + %.2f s)\n", baseline,
                extracted - baseStart, baseEnd - extracted);
    std::printf("ratio: %.3f (target <= 1.0)\n", ours / baseline);
    return 0;
}
