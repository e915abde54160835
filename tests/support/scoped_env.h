#pragma once
// One environment variable set (or unset) for a scope, and put back afterwards.

#include <cstdlib>
#include <optional>
#include <string>

namespace korvo::test {

struct ScopedEnv {
    std::string name;
    std::optional<std::string> saved;
    ScopedEnv(const char* variable, const std::optional<std::string>& value) : name(variable) {
        if (const char* old = std::getenv(variable)) saved = old;
        if (value) ::setenv(variable, value->c_str(), 1);
        else ::unsetenv(variable);
    }
    ~ScopedEnv() {
        if (saved) ::setenv(name.c_str(), saved->c_str(), 1);
        else ::unsetenv(name.c_str());
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;
};

}  // namespace korvo::test
