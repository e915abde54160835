#pragma once
// The timing log of a setup run: one JSON object per line as stages begin and end.

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <ostream>
#include <string>

namespace tessera::timing {

std::string jsonQuote(const std::string& text);

// A record filled by its creator, who owns the stream and destroys the Session first.
struct Session {
    std::ostream* out = nullptr;
    std::string run;
    std::string producer;
    std::string defaultProfile;
    std::function<std::int64_t()> clockUs;
    std::string linePrefix;
    std::mutex mutex;
    std::atomic<std::uint64_t> nextId{0};
    std::atomic<bool> ok{true};

    // Never throws: a failed write only clears ok.
    void write(std::uint64_t id, std::uint64_t parent, const std::string& stage,
               const std::string& profile, const std::string& event, std::int64_t atUs,
               std::int64_t durationUs, const std::string& result,
               const std::map<std::string, std::uint64_t>& counts,
               const std::map<std::string, std::string>& fields) noexcept;
};

// A scoped stage: "begin" when made, "end" once when ended, "incomplete" if destroyed unended.
struct Span {
    Session* session = nullptr;
    std::string stage;
    std::string profile;
    std::uint64_t parent = 0;
    std::uint64_t id = 0;
    std::int64_t startUs = 0;
    bool ended = false;
    std::map<std::string, std::uint64_t> counts;
    std::map<std::string, std::string> fields;

    Span(Session* session, std::string stage, std::uint64_t parent, std::string profile = {},
         std::int64_t startUs = -1);
    ~Span();
    Span(const Span&) = delete;
    Span& operator=(const Span&) = delete;

    void end(const std::string& result);
};

}  // namespace tessera::timing
