/*
 * Copies the program path and arguments into owned strings, then points argv at them.
 */
#include "engine/argument_vector.h"

#include "setup/paths.h"

namespace korvo::setup {

ArgumentVector::ArgumentVector(const std::filesystem::path& program, const std::vector<std::string>& arguments) {
    texts.reserve(arguments.size() + 1);
    texts.push_back(pathText(program));
    texts.insert(texts.end(), arguments.begin(), arguments.end());
    argv.reserve(texts.size() + 1);
    // Taken only once texts is full, since growing it could move the strings.
    for (std::string& text : texts) argv.push_back(text.data());
    argv.push_back(nullptr);
}

}  // namespace korvo::setup
