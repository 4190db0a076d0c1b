#pragma once
// A progress line on standard error for a long run: the stage's name and
// how far it has come ("verdix: growing  42%"), redrawn a few times a second
// by a thread of its own, and wiped when the run goes on to something else.
// Shown only when standard error is a terminal; the caller decides whether
// the run is long enough (foresight's estimate).
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace verdixcli {

class Progress {
public:
    Progress() = default;
    Progress(const Progress&) = delete;
    Progress& operator=(const Progress&) = delete;
    ~Progress() { stop(); }

    // Whether a progress line can be shown here at all.
    static bool possible();

    // Shows stage, with done() out of total when total is above 0 (else the
    // stage alone), until the next stage or stop(). done is called on the
    // progress thread and must be safe there.
    void stage(const std::string& name, std::function<uint64_t()> done, uint64_t total);
    // The same with a name that may change as the stage goes (called on the
    // progress thread); no percent is shown while done() is 0.
    void stage(std::function<std::string()> name, std::function<uint64_t()> done, uint64_t total);
    // A stage whose length is known only as it goes (its total may still
    // be 0 when it starts): shown once it has run half a second and, at
    // the pace it has kept, would take more than two seconds in all.
    void stageIfLong(const std::string& name, std::function<uint64_t()> done, std::function<uint64_t()> total);
    // Wipes the line and ends the thread.
    void stop();

private:
    struct Stage {
        std::function<std::string()> name;
        std::function<uint64_t()> done, total;
        bool percentAtZero = true;  // "0%" before anything is done
        bool onlyIfLong = false;    // stageIfLong's
    };
    void begin(Stage stage);
    void run();

    std::mutex mutex_;
    std::condition_variable wake_;
    std::thread thread_;
    Stage stage_;
    std::chrono::steady_clock::time_point started_;
    bool stopping_ = false;
    bool shown_ = false;
};

}  // namespace verdixcli
