#pragma once
// The studio's web server: the page, its assets and three.js, the JSON API
// (docs/studio.md) and the files of the studio's folder, behind a token and
// a check of the Host each request names. What grows, grows in verdix
// processes (GrowPool.h); what is kept, is kept in the folder (Library.h).
#include <cstdint>
#include <functional>
#include <string>

namespace verdixcli {

struct StudioSettings {
    std::string folder;
    std::string listen = "127.0.0.1";
    unsigned port = 0;
    std::string program;      // the verdix the grows run
    unsigned slots = 0;       // grows at once (0: one a core)
    unsigned line = 64;       // requests that may wait for them
    double growSeconds = 30;  // a grow's time limit
    uint64_t maxPoints = 0;   // the grows' foresight limits (0: the studio's)
    uint64_t maxString = 0;
};

// Serves until stop() is called from another thread (a signal's); says
// where on standard error once it listens. The exit code.
class StudioServer {
public:
    explicit StudioServer(const StudioSettings& settings);
    ~StudioServer();
    StudioServer(const StudioServer&) = delete;
    StudioServer& operator=(const StudioServer&) = delete;

    int serve();
    void stop();

private:
    struct State;
    State* state_;
};

}  // namespace verdixcli
