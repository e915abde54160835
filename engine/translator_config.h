#pragma once
// The translator's configuration for one run: the release's base configuration with the
// three paths that differ per installation written in as TOML strings.

#include <filesystem>
#include <string>
#include <string_view>

namespace korvo::setup {

// A TOML basic string. '"' and '\' get a backslash; backspace, tab, newline, form feed and
// carriage return their short escapes; every other control byte and DEL becomes \u00XX, so
// that no path can end the string or the line early. Other bytes pass unchanged, which keeps
// the result valid TOML only for valid UTF-8 (see isUtf8Text).
std::string quoteTomlString(std::string_view text);

// True when the bytes are well-formed UTF-8: no stray continuation bytes, no overlong forms,
// no surrogates, nothing above U+10FFFF.
bool isUtf8Text(std::string_view text);

// The base text line by line with the values of the keys input, ghidra_output and output
// replaced; every line ends in '\n'. The output path gets a trailing '/'.
std::string translatorConfigText(const std::string& base, const std::filesystem::path& input,
                                 const std::filesystem::path& functionMap, const std::filesystem::path& output);

}  // namespace korvo::setup
