/*
 * Builds the lifter's texts and raises its failures. Both printf-style functions pass their
 * argument lists to one helper that appends to a string, so short and long results follow the same
 * rules whether the caller wants a new string or a longer one. The flow check formats its message
 * this way and hands it to the throwing function.
 */
#include "lift/vu1/lift_common.h"

#include <cstdarg>
#include <cstdio>
#include <stdexcept>

namespace korvo::vu1 {

namespace {

// The first vsnprintf call uses up args, so the second pass for a long text needs the copy taken
// before it. A negative length matches neither branch and leaves text unchanged.
void appendFormatList(std::string& text, const char* format, va_list args) {
    va_list again;
    va_copy(again, args);
    char buffer[512];
    const int length = std::vsnprintf(buffer, sizeof buffer, format, args);
    // The length excludes the terminating null: 511 characters still fit the 512-byte buffer,
    // while 512 take the second pass.
    if (length >= 0 && length < static_cast<int>(sizeof buffer)) {
        text.append(buffer, static_cast<std::size_t>(length));
    } else if (length >= 0) {
        // Too long for the buffer: format again straight into the text, grown by the length.
        const std::size_t at = text.size();
        text.resize(at + static_cast<std::size_t>(length));
        std::vsnprintf(text.data() + at, static_cast<std::size_t>(length) + 1, format, again);
    }
    va_end(again);
}

}  // namespace

std::string formatString(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::string text;
    appendFormatList(text, format, args);
    va_end(args);
    return text;
}

void appendFormat(std::string& text, const char* format, ...) {
    va_list args;
    va_start(args, format);
    appendFormatList(text, format, args);
    va_end(args);
}

std::string joinStrings(const std::vector<std::string>& parts, const std::string& separator) {
    std::string text;
    // Function texts are joined from thousands of lines: size the result once.
    std::size_t size = parts.empty() ? 0 : separator.size() * (parts.size() - 1);
    for (const std::string& part : parts) size += part.size();
    text.reserve(size);
    for (std::size_t n = 0; n < parts.size(); ++n) {
        if (n > 0) text += separator;
        text += parts[n];
    }
    return text;
}

void appendVuLine(std::string& text, std::string_view line) {
    text += line;
    text += '\n';
}

void appendVuLines(std::string& text, const std::vector<std::string>& lines) {
    for (const std::string& line : lines) appendVuLine(text, line);
}

void throwRuntimeError(const std::string& text) { throw std::runtime_error(text); }

// In a 16384-byte image the last accepted pc is 0x3ff8, since 0x3ff8 + 8 is exactly the size.
void checkVuFlowPair(const std::vector<std::uint8_t>& image, std::uint64_t pc) {
    if (!vuPairInImage(image, pc, true))
        throwRuntimeError(formatString("VU flow outside image at %04llx", static_cast<unsigned long long>(pc)));
}

}  // namespace korvo::vu1
