#pragma once
// Where a program named without a folder is found: the PATH search both process starters and
// the launcher's dialog lookup share.

#include <string>
#include <vector>

namespace korvo::setup {

// Where a program is looked for, in order: the text itself when it holds a "/", else each
// element of PATH ("/bin:/usr/bin" when unset) joined with it; an empty element means the
// working folder, as the shell has it.
std::vector<std::string> programCandidates(const std::string& program);

}  // namespace korvo::setup
