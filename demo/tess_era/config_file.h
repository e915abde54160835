#pragma once
// The part of TOML that the translator's configuration uses: comments, table headers (which
// do not change key names here), and bare keys whose values are basic strings, integers or
// booleans.

#include <map>
#include <string>

namespace korvo::demo {

struct ConfigValue {
    bool isText = false;
    std::string text;        // a string's decoded bytes, or an integer's or boolean's spelling
    long long number = 0;    // integers; booleans as 0 or 1
};

bool parseConfigText(const std::string& text, std::map<std::string, ConfigValue>& values, std::string& error);

}  // namespace korvo::demo
