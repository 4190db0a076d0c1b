// The studio: a local web server on a folder (studio/Server.h) until SIGINT
// or SIGTERM, when what it was growing is ended and discarded and it exits
// with success.
#include <pthread.h>
#include <signal.h>
#include <time.h>

#include <atomic>
#include <cstdlib>
#include <thread>

#include "Program.h"
#include "modes/Modes.h"
#include "studio/Server.h"

namespace verdixcli {

ExitCode runStudio(const Options& o) {
    StudioSettings settings;
    settings.folder = o.studio;
    settings.listen = o.listen;
    settings.port = o.port;
    settings.program = thisProgram();
    settings.slots = o.jobs > 1 ? o.jobs : 0;
    settings.maxPoints = o.maxScenePoints;
    settings.maxString = o.maxStringSymbols;
    // A grow's time limit, shorter for the tests of what happens past it.
    if (const char* seconds = std::getenv("VERDIX_STUDIO_GROW_SECONDS")) {
        const double s = std::strtod(seconds, nullptr);
        if (s > 0 && s <= 3600) settings.growSeconds = s;
    }
    if (settings.program.empty()) {
        hostMessage("cannot find this program to grow the studio's plants with");
        return kExitUsage;
    }

    // The signals that end the studio are taken by one thread of their
    // own, before any other thread starts (they all inherit the mask).
    sigset_t ending;
    sigemptyset(&ending);
    sigaddset(&ending, SIGINT);
    sigaddset(&ending, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &ending, nullptr);
    signal(SIGPIPE, SIG_IGN);

    StudioServer server(settings);
    std::atomic<bool> done{false};
    std::thread watcher([&] {
        const timespec tick = {0, 200 * 1000 * 1000};
        while (!done) {
            if (sigtimedwait(&ending, nullptr, &tick) > 0) {
                server.stop();
                return;
            }
        }
    });
    const int code = server.serve();
    done = true;
    watcher.join();
    return static_cast<ExitCode>(code);
}

}  // namespace verdixcli
