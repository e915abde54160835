#pragma once
// The inputs of what produces generated code: the external translator with every file it says
// shapes its output, and, for the in-process VU1 and IOP lifters, the runtime libraries loaded
// into this process plus a built-in identity of the lifters' own sources.

#include "engine/generation_cache.h"

#include <atomic>
#include <filesystem>
#include <istream>
#include <string>
#include <vector>

struct dl_phdr_info;

namespace korvo::setup {

// Runs "<translator> --producer-dependencies" in the working folder with its output appended
// to the log, then reads the listing from the log. Appends "translator" and one
// "translator-dependency/<file name>" input per listed file.
bool translatorDependencyIdentity(const std::filesystem::path& translator,
                                  const std::filesystem::path& workingFolder,
                                  const std::filesystem::path& logFile, std::vector<SemanticInput>& inputs,
                                  std::string& error, const std::atomic<bool>* cancel);

// The run of the query alone: true when the translator started and exited with 0.
bool runProducerDependencyQuery(const std::filesystem::path& translator, const std::filesystem::path& workingFolder,
                                const std::filesystem::path& logFile, const std::atomic<bool>* cancel);

// Everything after the run, over the captured output: finds the header line, then reads the
// listed paths (relative ones against the working folder).
bool readTranslatorDependencies(std::istream& output, const std::filesystem::path& translator,
                                const std::filesystem::path& workingFolder, std::vector<SemanticInput>& inputs,
                                std::string& error);

bool vuProducerRuntimeInputs(std::vector<SemanticInput>& inputs, std::string& error);

// The matching half of vuProducerRuntimeInputs over a list of loaded objects in load order.
bool addRuntimeLibraryInputs(const std::vector<std::filesystem::path>& loaded, std::vector<SemanticInput>& inputs,
                             std::string& error);

// 64 lower-case hexadecimal characters derived from the lifter sources when this program was
// built: any change that can change the lifters' output changes it.
const char* vuProducerIdentity();

// What the walk of loaded objects collects.
struct LoadedObjects {
    std::vector<std::filesystem::path> paths;
    bool failed = false;
};
int collectLoadedObject(const dl_phdr_info& info, LoadedObjects& objects);
int collectLoadedObjectCallback(dl_phdr_info* info, std::size_t size, void* objects);

}  // namespace korvo::setup
