// This program stands in for the C library's thread creation, so that a test can have the
// system refuse the setup run its worker thread.

#include "engine/setup_run.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <dlfcn.h>
#include <pthread.h>
#include <system_error>

namespace {
std::atomic<bool> refuseThreads{false};
}

extern "C" int pthread_create(pthread_t* thread, const pthread_attr_t* attributes, void* (*start)(void*),
                              void* argument) {
    if (refuseThreads.load()) return EAGAIN;
    using Create = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);
    static const auto real = reinterpret_cast<Create>(::dlsym(RTLD_NEXT, "pthread_create"));
    return real(thread, attributes, start, argument);
}

using namespace korvo::setup;

TEST(SetupRunStart, ARefusedThreadShowsAFailedRun) {
    SetupOptions options;
    options.projectRoot = "/nonexistent/release";
    SetupRun run(std::move(options), SetupSteps{});
    refuseThreads = true;
    const bool started = run.start();
    refuseThreads = false;
    EXPECT_FALSE(started);
    const SetupStatus status = run.status();
    EXPECT_FALSE(status.running);
    EXPECT_TRUE(status.failed);
    EXPECT_FALSE(status.succeeded || status.cancelled);
    EXPECT_EQ(status.error, "Check the disc: " + std::system_category().message(EAGAIN));
    EXPECT_FALSE(run.wait());
}
