#pragma once
// The VU1 lift with everything the entry fixes laid open: the program table, how the images
// are loaded, how many hardware threads the platform reports, how one program is lifted and
// how a worker thread is started. liftVu1Programs runs it with the built-in choices.

#include "lift/vu1/microcode_images.h"
#include "lift/vu1/program_table.h"
#include "lift/vu1/source_texts.h"
#include "lift/vu1/vu1_lift.h"

#include <cstddef>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <thread>
#include <vector>

namespace korvo::vu1 {

// Lifts one program of its image into its result slot, or throws; called on a worker.
using Vu1ProgramLifter =
    std::function<void(const std::vector<std::uint8_t>& image, const Vu1Program& program, bool selected, Vu1LiftResult& slot)>;

struct Vu1LiftOptions {
    std::span<const Vu1Program> programs{kVu1Programs};
    std::function<Vu1ImageSet(const std::filesystem::path&)> load;  // empty: the built-in tables
    unsigned hardwareThreads = std::thread::hardware_concurrency();
    Vu1ProgramLifter lift;                                          // empty: flow discovery, then emission
    std::function<std::thread(std::function<void()>)> startThread;  // empty: a plain std::thread
};

// min(hardwareThreads, 8), and 1 when the platform reports none.
std::size_t vu1WorkerCount(unsigned hardwareThreads);

// The built-in lift of one program: its control flow, then its function text.
void liftVu1ProgramSlot(const std::vector<std::uint8_t>& image, const Vu1Program& program, bool selected,
                        Vu1LiftResult& slot);

bool liftVu1Programs(const std::filesystem::path& bootExecutable, std::vector<std::string>& sources,
                     std::string& error, const LiftLogCallback& log, const Vu1ProgramFilter& filter,
                     std::size_t functionsPerFile, const Vu1ProgressCallback& progress, const Vu1LiftOptions& options);

}  // namespace korvo::vu1
