/*
 * Lists the contents of a finished release and turns them into one key. Each release tree is
 * walked into file, folder and link inputs, BUILD_ID goes first, and the built-in lifter identity
 * joins them as a parameter of generationKey. When a walk or the identity check fails, the result
 * is empty and error holds the reason.
 */
#include "engine/release_identity.h"

#include "engine/producer_identity.h"
#include "setup/paths.h"

#include <exception>

namespace korvo::setup {

namespace fs = std::filesystem;

bool addSourceTreeInputs(const fs::path& root, const std::string& prefix, std::vector<SemanticInput>& inputs,
                         std::string& error) {
    try {
        std::error_code ec;
        if (!fs::is_directory(root, ec)) {
            error = "missing source/tool directory: " + pathText(root);
            return false;
        }
        const fs::path canonicalRoot = fs::weakly_canonical(root);
        for (const auto& entry : fs::recursive_directory_iterator(root)) {
            const std::string name = prefix + "/" + relativePathText(entry.path(), root);
            // Links come first because is_regular_file and is_directory on an entry follow them.
            if (entry.is_symlink()) {
                // The build reads through the link, so what it reaches must be part of the tree.
                // The target is resolved from the link's own text, so that a dangling link is
                // judged by where it points too.
                const fs::path target = fs::read_symlink(entry.path());
                // A link a/x to ../b/y comes out as b/y and stays; one to ../../z comes out as
                // ../z and is refused.
                const fs::path inside =
                    fs::weakly_canonical(entry.path().parent_path() / target).lexically_relative(canonicalRoot);
                if (inside.empty() || inside.has_root_directory() || *inside.begin() == "..") {
                    error = "source/tool alias leaves the bundled source tree: " + name;
                    return false;
                }
                // Recording the link's text makes a redirected link show even when both targets
                // hold the same bytes.
                inputs.push_back({"link:" + name, {}, pathText(target)});
                std::error_code missing;
                // A dangling link ends up with its link entry alone, as status reports not found
                // instead of throwing.
                if (fs::is_regular_file(fs::status(entry.path(), missing))) inputs.push_back({name, entry.path(), std::nullopt});
                continue;  // a folder reached through a link counts once, at its real place
            }
            if (entry.is_regular_file())
                inputs.push_back({name, entry.path(), std::nullopt});
            else if (entry.is_directory())
                inputs.push_back({"directory:" + name, {}, std::string()});
        }
        return true;
    } catch (const std::exception& e) {
        error = e.what();
        return false;
    }
}

std::string completedReleaseIdentity(const fs::path& releaseRoot, std::string& error,
                                     const std::atomic<bool>* cancel) {
    std::vector<SemanticInput> inputs{{"BUILD_ID", releaseRoot / "BUILD_ID", std::nullopt}};
    for (const char* tree : kReleaseTrees)
        if (!addSourceTreeInputs(releaseRoot / tree, tree, inputs, error)) return {};
    const std::string producer = vuProducerIdentity();
    if (!isDigestText(producer)) {
        error = "VU producer identity unavailable";
        return {};
    }
    return generationKey(inputs, {{"purpose", "completed-release-inputs-2"}, {"vu_producer", producer}}, error,
                         cancel);
}

}  // namespace korvo::setup
