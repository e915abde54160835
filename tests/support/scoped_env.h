#pragma once
// Environment variables for tests: set or unset for the rest of the test process, or for a
// scope and put back afterwards.

#include <cstdlib>
#include <optional>
#include <string>

namespace korvo::test {

// A null value unsets the variable.
inline void setEnv(const char* name, const char* value) {
    if (value) ::setenv(name, value, 1);
    else ::unsetenv(name);
}

struct ScopedEnv {
    std::string name;
    std::optional<std::string> saved;
    ScopedEnv(const char* variable, const std::optional<std::string>& value) : name(variable) {
        if (const char* old = std::getenv(variable)) saved = old;
        setEnv(variable, value ? value->c_str() : nullptr);
    }
    ~ScopedEnv() { setEnv(name.c_str(), saved ? saved->c_str() : nullptr); }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;
};

}  // namespace korvo::test
