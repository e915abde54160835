#pragma once
// The folder copy and the input digests each run on up to 8 threads that take tasks from a
// shared counter until it runs out or the stop flag is set.

#include <atomic>
#include <cstddef>
#include <functional>

namespace korvo::setup {

// Runs work on min(hardware threads, 8, tasks) threads and joins them. When a thread cannot
// be started, sets stop (the running ones take no new task), joins them and rethrows.
void runWorkerThreads(std::size_t tasks, std::atomic<bool>& stop, const std::function<void()>& work);

}  // namespace korvo::setup
