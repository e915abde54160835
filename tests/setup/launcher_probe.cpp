// Prints what launcherDirectory finds for this very program, wherever a test copied it:
// the folder on the first line, the error text on the second.
#include "setup/launcher_location.h"
#include "setup/paths.h"

#include <cstdio>

int main() {
    std::string error;
    const auto folder = korvo::setup::launcherDirectory(error);
    std::printf("%s\n%s\n", korvo::setup::pathText(folder).c_str(), error.c_str());
    return 0;
}
