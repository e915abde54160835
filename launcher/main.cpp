// korvo_setup: the launcher. It sets the game up from the player's disc image and starts it.

#include "launcher/startup.h"
#include "setup/paths.h"

#include <csignal>

int main(int argc, char** argv) {
    // Under a file-size limit the default action would kill the launcher in the middle of
    // writing a game file; ignored, the write fails and the extraction says "(disk full?)".
    std::signal(SIGXFSZ, SIG_IGN);
    return korvo::setup::runLauncher(korvo::setup::nativeArguments(argc, argv));
}
