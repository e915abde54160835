/*
 * Runs one callable on a small group of threads and returns only after joining them.
 */
#include "engine/worker_threads.h"

#include <algorithm>
#include <thread>
#include <vector>

namespace korvo::setup {

void runWorkerThreads(std::size_t tasks, std::atomic<bool>& stop, const std::function<void()>& work) {
    if (tasks == 0) return;
    // hardware_concurrency may return 0 when the number is unknown.
    const std::size_t hardware = std::max(1u, std::thread::hardware_concurrency());
    const std::size_t count = std::min({hardware, std::size_t{8}, tasks});
    std::vector<std::thread> threads;
    threads.reserve(count);
    try {
        for (std::size_t i = 0; i < count; ++i) threads.emplace_back(work);
    } catch (...) {
        stop = true;
        // Destroying a joinable std::thread terminates the process, so these are joined before the
        // rethrow.
        for (std::thread& thread : threads) thread.join();
        throw;
    }
    for (std::thread& thread : threads) thread.join();
}

}  // namespace korvo::setup
