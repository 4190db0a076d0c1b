#pragma once
// The studio's grows: each a verdix process of its own (the plug-in keeps
// process-wide state), at most one a core at once, each ended when it
// passes its time limit. Requests wait in one line for the processes, in
// the order they came; a request that finds the line full is turned away
// at once (the server answers it 503) rather than kept waiting.
#include <sys/types.h>

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace verdixcli {

// One verdix process to run: its arguments (the program first) and the
// folder it runs in (where it leaves vertex.dat).
struct ChildRun {
    std::vector<std::string> args;
    std::string folder;
};

struct ChildResult {
    bool started = false;
    int exitCode = -1;  // when it exited
    int signal = 0;     // when a signal ended it
    bool timedOut = false;
    bool stopped = false;  // the server is stopping: not run, or ended
    std::string err;       // what it wrote on standard error, its first 256 KiB
    double seconds = 0;

    bool ok() const { return started && !timedOut && !stopped && signal == 0 && exitCode == 0; }
    // Why it did not succeed, in a few words ("killed after 30 s").
    std::string why() const;
};

class GrowPool {
public:
    // slots processes at once, up to line requests waiting for their first,
    // each process ended after limitSeconds.
    GrowPool(unsigned slots, unsigned line, double limitSeconds);
    ~GrowPool();
    GrowPool(const GrowPool&) = delete;
    GrowPool& operator=(const GrowPool&) = delete;

    // A request's place in the line; while it is held the request counts as
    // waiting until its first process starts.
    class Ticket {
    public:
        ~Ticket();
        Ticket(const Ticket&) = delete;
        Ticket& operator=(const Ticket&) = delete;

    private:
        friend class GrowPool;
        explicit Ticket(GrowPool& pool) : pool_(pool) {}
        GrowPool& pool_;
        bool waiting_ = true;
    };
    // A place in the line, or null when the line is full or the pool stops.
    std::unique_ptr<Ticket> admit();

    // Runs the processes, as many at once as slots are free, in the order
    // given; returns when all have ended.
    std::vector<ChildResult> run(Ticket& ticket, const std::vector<ChildRun>& runs);

    // Ends every running process and refuses all that wait; what was being
    // run returns with stopped set.
    void stop();

    unsigned slots() const { return slots_; }
    double limitSeconds() const { return limit_; }

private:
    ChildResult runOne(Ticket& ticket, const ChildRun& run);
    bool acquire(Ticket& ticket);
    void release();

    const unsigned slots_;
    const unsigned line_;
    const double limit_;
    std::mutex mutex_;
    std::condition_variable changed_;
    unsigned busy_ = 0;
    unsigned waitingRequests_ = 0;
    unsigned long long nextTurn_ = 0, served_ = 0;  // the processes' turns, in order
    bool stopping_ = false;
    std::set<pid_t> running_;
};

}  // namespace verdixcli
