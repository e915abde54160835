#pragma once
// The log callback both lifters' entries take: one line at a time, called on the calling
// thread only; it may throw to stop the call. An empty function is never called.

#include <functional>
#include <string>

namespace korvo::base {

using LiftLogCallback = std::function<void(const std::string& line)>;

}  // namespace korvo::base
