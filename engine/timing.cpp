/*
 * Writes the begin and end of timed stages to the stream a Session points at, one JSON object per
 * line. A Span takes its id and its times from the Session and passes them to Session::write,
 * which builds the whole line and writes it while holding the session's mutex. A failure inside
 * write shows only in the session's ok flag, so whoever needs a complete log must look there. A
 * Span with a null session writes nothing.
 */
#include "engine/timing.h"

#include "setup/json.h"

#include <string>

namespace tessera::timing {

std::string jsonQuote(const std::string& text) { return korvo::setup::json::quote(text); }

void Session::write(std::uint64_t id, std::uint64_t parent, const std::string& stage,
                    const std::string& profile, const std::string& event, std::int64_t atUs,
                    std::int64_t durationUs, const std::string& result,
                    const std::map<std::string, std::uint64_t>& counts,
                    const std::map<std::string, std::string>& fields) noexcept {
    try {
        // Held from formatting to flush, so lines from spans on different threads cannot mix.
        std::lock_guard<std::mutex> hold(mutex);
        const bool isEnd = event == "end";
        std::string line = linePrefix;
        line += "{\"schema\":1,\"clock\":\"process-steady\",\"run\":" + jsonQuote(run);
        line += ",\"producer\":" + jsonQuote(producer);
        line += ",\"profile\":" + jsonQuote(profile.empty() ? defaultProfile : profile);
        line += ",\"id\":" + std::to_string(id) + ",\"parent\":" + std::to_string(parent);
        line += ",\"stage\":" + jsonQuote(stage) + ",\"event\":" + jsonQuote(event);
        line += ",\"at_us\":" + std::to_string(atUs);
        if (isEnd) {
            line += ",\"duration_us\":" + std::to_string(durationUs);
            line += ",\"result\":" + jsonQuote(result);
        }
        // An end record carries "counts" even when it is an empty object; a begin record omits it
        // when empty.
        if (isEnd || !counts.empty()) {
            line += ",\"counts\":{";
            bool first = true;
            for (const auto& [key, value] : counts) {
                if (!first) line += ',';
                first = false;
                line += jsonQuote(key) + ':' + std::to_string(value);
            }
            line += '}';
        }
        if (!fields.empty()) {
            line += ",\"fields\":{";
            bool first = true;
            for (const auto& [key, value] : fields) {
                if (!first) line += ',';
                first = false;
                line += jsonQuote(key) + ':' + jsonQuote(value);
            }
            line += '}';
        }
        line += "}\n";
        out->write(line.data(), static_cast<std::streamsize>(line.size()));
        out->flush();
        if (!out->good()) ok = false;
    } catch (...) {
        // Building the line can throw too, and an exception leaving a noexcept function would
        // terminate the process.
        ok = false;
    }
}

Span::Span(Session* session_, std::string stage_, std::uint64_t parent_, std::string profile_,
           std::int64_t startUs_)
    : session(session_), stage(std::move(stage_)), profile(std::move(profile_)), parent(parent_) {
    if (!session) return;
    // fetch_add returns the old value, so a counter at 0 gives the first span id 1. A span without
    // a session keeps id 0.
    id = session->nextId.fetch_add(1) + 1;
    startUs = startUs_ < 0 ? session->clockUs() : startUs_;
    session->write(id, parent, stage, profile, "begin", startUs, 0, {}, {}, {});
}

Span::~Span() {
    if (session && !ended) end("incomplete");
}

void Span::end(const std::string& result) {
    if (!session || ended) return;
    // Set before writing, so a second end, or the destructor, adds no other record.
    ended = true;
    const std::int64_t now = session->clockUs();
    // A span begun at 1000 and ended at 3500 logs at_us 3500 and duration_us 2500.
    session->write(id, parent, stage, profile, "end", now, now - startUs, result, counts, fields);
}

}  // namespace tessera::timing
