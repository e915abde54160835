/*
 * Drives Span and Session with a hand-set clock and compares the JSON lines they write. A Span
 * takes its id from the Session and writes a begin record when constructed; end(), or else the
 * destructor, writes the end record with duration, result and counts. Further tests cover a null
 * session, a failing stream and eight threads sharing one session.
 */
#include "engine/timing.h"

#include <gtest/gtest.h>

#include <sstream>
#include <thread>
#include <vector>

using tessera::timing::Session;
using tessera::timing::Span;

namespace {

// The session points at out and its clock lambda holds this, so an instance must stay where it was
// built.
struct FakeClockSession {
    std::ostringstream out;
    std::int64_t now = 0;
    Session session;
    FakeClockSession() {
        session.out = &out;
        session.run = "1700000000000000-1";
        session.producer = "korvo_setup";
        session.clockUs = [this] { return now; };
    }
};

}  // namespace

TEST(Timing, RecordsMatchByteForByte) {
    FakeClockSession s;
    {
        Span setup(&s.session, "setup", 0, "", 0);
        s.now = 5;
        Span step(&s.session, "generate", setup.id, "release");
        step.counts["files"] = 3;
        // The largest 64-bit unsigned value has to come out digit for digit. The expected text
        // also lists bytes before files, the reverse of the order they are set in.
        step.counts["bytes"] = 18446744073709551615ull;
        step.fields["path"] = "a\"b\\c\nd\x01\xc3\xa9";
        s.now = 12;
        step.end("success");
        // A second end() adds no record: id 2 has a single end line, with result success.
        step.end("again");
        s.now = 20;
        Span counted(&s.session, "vu", setup.id);
        s.now = 25;
        // destroyed unended: "incomplete"
        setup.counts["k"] = 1;
        // setup ends at 30, before the closing brace destroys counted, so the end record of id 1
        // precedes that of id 3. counted began at 20 and lasts 30 - 20 = 10.
        s.now = 30;
        setup.end("failed");
    }
    const std::string head = "{\"schema\":1,\"clock\":\"process-steady\",\"run\":\"1700000000000000-1\",\"producer\":\"korvo_setup\",";
    const std::string expected =
        head + "\"profile\":\"\",\"id\":1,\"parent\":0,\"stage\":\"setup\",\"event\":\"begin\",\"at_us\":0}\n" +
        head + "\"profile\":\"release\",\"id\":2,\"parent\":1,\"stage\":\"generate\",\"event\":\"begin\",\"at_us\":5}\n" +
        head + "\"profile\":\"release\",\"id\":2,\"parent\":1,\"stage\":\"generate\",\"event\":\"end\",\"at_us\":12,"
               "\"duration_us\":7,\"result\":\"success\",\"counts\":{\"bytes\":18446744073709551615,\"files\":3},"
               "\"fields\":{\"path\":\"a\\\"b\\\\c\\nd\\u0001\xc3\xa9\"}}\n" +
        head + "\"profile\":\"\",\"id\":3,\"parent\":1,\"stage\":\"vu\",\"event\":\"begin\",\"at_us\":20}\n" +
        head + "\"profile\":\"\",\"id\":1,\"parent\":0,\"stage\":\"setup\",\"event\":\"end\",\"at_us\":30,"
               "\"duration_us\":30,\"result\":\"failed\",\"counts\":{\"k\":1}}\n" +
        head + "\"profile\":\"\",\"id\":3,\"parent\":1,\"stage\":\"vu\",\"event\":\"end\",\"at_us\":30,"
               "\"duration_us\":10,\"result\":\"incomplete\",\"counts\":{}}\n";
    EXPECT_EQ(s.out.str(), expected);
    EXPECT_TRUE(s.session.ok);
}

TEST(Timing, DefaultProfileAndLinePrefix) {
    FakeClockSession s;
    s.session.defaultProfile = "debug";
    s.session.linePrefix = "[setup-timing] ";
    { Span span(&s.session, "x", 0, "", 0); span.end("ok"); }
    EXPECT_EQ(s.out.str().rfind("[setup-timing] {", 0), 0u);
    EXPECT_NE(s.out.str().find("\"profile\":\"debug\""), std::string::npos);
}

TEST(Timing, NullSessionWritesNothing) {
    Span span(nullptr, "setup", 0);
    EXPECT_EQ(span.id, 0u);
    span.end("success");
    EXPECT_FALSE(span.ended);
}

TEST(Timing, FailedStreamClearsOkAndLaterWritesAreStillTried) {
    FakeClockSession s;
    s.out.setstate(std::ios::badbit);
    { Span a(&s.session, "a", 0); }
    EXPECT_FALSE(s.session.ok);
    // clear() resets the stream's error state but not ok, so one lost record marks the session for
    // good.
    s.out.clear();
    { Span b(&s.session, "b", 0); }
    EXPECT_NE(s.out.str().find("\"stage\":\"b\""), std::string::npos);
    EXPECT_FALSE(s.session.ok);
}

TEST(Timing, IdsAreUniqueAcrossThreadsAndLinesStayWhole) {
    FakeClockSession s;
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&] {
            // Each pass destroys its span at once, writing a begin and an end: 8 * 200 = 1600 ids
            // and 3200 lines.
            for (int i = 0; i < 200; ++i) Span span(&s.session, "digest", 1, "", 0);
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(s.session.nextId.load(), 1600u);
    std::istringstream lines(s.out.str());
    std::string line;
    std::size_t count = 0;
    while (std::getline(lines, line)) {
        ++count;
        ASSERT_EQ(line.front(), '{');
        ASSERT_EQ(line.back(), '}');
    }
    EXPECT_EQ(count, 3200u);
}
