// The build script that derives the VU producer identity: which files it hashes, over a
// stand-in tree, over a copy of the real lifter sources, and against the files the compiler
// reported for the lifters' objects.

#include "engine/generation_cache.h"
#include "engine/producer_identity.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <set>
#include <string>

namespace fs = std::filesystem;
using namespace korvo::setup;
using namespace korvo::test;

namespace {

// Runs the build's script; the .inc text it wrote ("\"<identity>\"\n"), empty on failure.
std::string runScript(const fs::path& sourceRoot, const fs::path& binaryRoot, const fs::path& tableDir,
                      const fs::path& sourceList, const fs::path& output) {
    const std::string command = std::string("'" KORVO_CMAKE_COMMAND "' -DSOURCE_ROOT='") + sourceRoot.string() +
                                "' -DBINARY_ROOT='" + binaryRoot.string() + "' -DTABLE_DIR='" + tableDir.string() +
                                "' -DSOURCE_LIST='" + sourceList.string() + "' -DOUTPUT='" + output.string() +
                                "' -P '" KORVO_SOURCE_DIR "/engine/hash_lifter_sources.cmake'";
    if (std::system(command.c_str()) != 0) return "";
    return readFile(output);
}

std::set<fs::path> lines(const fs::path& file) {
    std::set<fs::path> out;
    std::ifstream in(file);
    for (std::string line; std::getline(in, line);)
        if (!line.empty()) out.insert(fs::path(line).lexically_normal());
    return out;
}

}  // namespace

TEST(VuProducerIdentity, IsDerivedFromTheLifterSourcesAtBuildTime) {
    EXPECT_TRUE(isDigestText(vuProducerIdentity())) << vuProducerIdentity();

    // A stand-in tree: a library source including a header of another folder, which includes
    // one more, and a table from an include folder.
    TempDir dir;
    writeFile(dir / "src/lift/vu1/a.cpp", "#include \"base/x.h\"\n  #  include \"vu1_tables.inc\"\n");
    writeFile(dir / "src/base/x.h", "#pragma once\n#include \"y.h\"\n#include <vector>\n");
    writeFile(dir / "src/base/y.h", "#pragma once\n");
    writeFile(dir / "tables/vu1_tables.inc", "{1},\n");
    writeFile(dir / "list.txt", "target korvo_lift_vu1\nsource lift/vu1/a.cpp\nfolder lift/vu1\ninclude .\ninclude " +
                                    (dir / "tables").string() + "\n");
    const auto identity = [&] {
        return runScript(dir / "src", dir / "build", dir / "tables", dir / "list.txt", dir / "out.inc");
    };
    const std::string first = identity();
    ASSERT_EQ(first.size(), 67u);
    EXPECT_TRUE(isDigestText(first.substr(1, 64))) << first;
    EXPECT_EQ(identity(), first);

    struct Step {
        const char* what;
        const char* file;
        const char* text;
        bool changes;
    };
    const Step steps[] = {
        {"a file added to a library's folder", "src/lift/vu1/added.h", "", true},
        {"the same file changed", "src/lift/vu1/added.h", "// changed", true},
        {"a header included from another folder", "src/base/x.h", "#pragma once\n#include \"y.h\"\n// x\n", true},
        {"a header reached through another", "src/base/y.h", "#pragma once\n// y\n", true},
        {"a table", "tables/vu1_tables.inc", "{2},\n", true},
        {"a file nothing includes, beside an included one", "src/base/unused.h", "", false},
        {"a file of a library's sub-folder nothing includes", "src/lift/vu1/deep/unused.h", "", false},
        {"a file elsewhere", "src/engine/elsewhere.cpp", "", false},
        {"a sub-folder file once included", "src/lift/vu1/a.cpp",
         "#include \"base/x.h\"\n#include \"vu1_tables.inc\"\n#include \"deep/unused.h\"\n", true},
        {"the included sub-folder file changed", "src/lift/vu1/deep/unused.h", "// now used", true},
    };
    std::string before = first;
    for (const Step& step : steps) {
        writeFile(dir / step.file, step.text);
        const std::string after = identity();
        ASSERT_EQ(after.size(), 67u) << step.what;
        EXPECT_EQ(after != before, step.changes) << step.what;
        before = after;
    }
}

// The real list over a copy of the lifters' folders gives the built-in value, wherever the
// copy lies; a change to a shared header the lifters' digests come from changes it.
TEST(VuProducerIdentity, CoversTheHeadersTheLiftersInclude) {
    TempDir dir;
    for (const char* folder : {"base", "lift", "disc"})
        fs::copy(fs::path(KORVO_SOURCE_DIR) / folder, dir / folder, fs::copy_options::recursive);
    const auto identity = [&] {
        return runScript(dir.path, KORVO_BINARY_DIR, KORVO_TABLE_DIR, KORVO_VU_PRODUCER_SOURCES, dir / "out.inc");
    };
    ASSERT_EQ(identity(), std::string("\"") + vuProducerIdentity() + "\"\n");

    std::ofstream(dir / "base/fnv1a64.h", std::ios::app) << "// changed\n";
    const std::string changed = identity();
    ASSERT_EQ(changed.size(), 67u);
    EXPECT_NE(changed, std::string("\"") + vuProducerIdentity() + "\"\n");
}

// Every project file the compiler read for an object of the lifters' libraries (as the build
// recorded it) is among the hashed files.
TEST(VuProducerIdentity, HashesEveryFileTheLiftersObjectsDependOn) {
#ifndef KORVO_NINJA
    GTEST_SKIP() << "the compiler's dependency records are read through Ninja";
#else
    std::set<std::string> targets;
    {
        std::ifstream in(KORVO_VU_PRODUCER_SOURCES);
        for (std::string line; std::getline(in, line);)
            if (line.rfind("target ", 0) == 0) targets.insert(line.substr(7));
    }
    ASSERT_TRUE(targets.count("korvo_lift_vu1") && targets.count("korvo_lift_iop_modules") &&
                targets.count("korvo_base"));
    const std::set<fs::path> hashed = lines(KORVO_VU_PRODUCER_FILES);

    TempDir dir;
    const std::string command = std::string("'" KORVO_NINJA "' -C '" KORVO_BINARY_DIR "' -t deps > '") +
                                (dir / "deps.txt").string() + "'";
    ASSERT_EQ(std::system(command.c_str()), 0);

    // "<object>: #deps ..." then one indented line per file read, then a blank line.
    const fs::path sourceRoot = fs::path(KORVO_SOURCE_DIR).lexically_normal();
    const fs::path binaryRoot = fs::path(KORVO_BINARY_DIR).lexically_normal();
    const fs::path tableDir = fs::path(KORVO_TABLE_DIR).lexically_normal();
    const auto inside = [](const fs::path& file, const fs::path& root) {
        const std::string relative = file.lexically_relative(root).generic_string();
        return !relative.empty() && relative.rfind("..", 0) != 0;
    };
    std::set<std::string> targetsSeen;
    std::set<std::string> missing;
    bool lifterObject = false;
    std::ifstream in(dir / "deps.txt");
    for (std::string line; std::getline(in, line);) {
        if (line.empty()) continue;
        if (line[0] != ' ') {
            lifterObject = false;
            for (const std::string& target : targets)
                if (line.find("CMakeFiles/" + target + ".dir/") != std::string::npos) {
                    lifterObject = true;
                    targetsSeen.insert(target);
                }
            continue;
        }
        if (!lifterObject) continue;
        fs::path file = line.substr(line.find_first_not_of(' '));
        if (file.is_relative()) file = binaryRoot / file;
        file = file.lexically_normal();
        const bool project = inside(file, sourceRoot) || inside(file, binaryRoot) || inside(file, tableDir);
        if (project && hashed.count(file) == 0) missing.insert(file.string());
    }
    EXPECT_EQ(targetsSeen, targets) << "objects without dependency records";
    EXPECT_EQ(missing, std::set<std::string>{}) << "files the lifters' objects read that are not hashed";
#endif
}
