/*
 * Runs command lines as child processes behind a bounded line and collects how each one ended. A
 * request first takes a Ticket from admit(), then hands its runs to run(), which starts one thread
 * per run; each thread waits for its turn and a free slot, spawns and reaps its child in runOne(),
 * and gives the slot back with release(). One mutex guards the turns, the slot count, the tickets'
 * waiting_ flags and the set of running pids. stop() ends the running children and lets the
 * threads still waiting fall through.
 */
#include "studio/GrowPool.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

extern char** environ;

namespace verdixcli {

namespace {

constexpr std::size_t kErrBytes = 256 * 1024;

double secondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// What the process wrote to fd, its first kErrBytes.
std::string readBack(int fd) {
    std::string text;
    // The descriptor shares its file offset with the child's standard error, so it stands at the
    // end of what the child wrote; without the rewind the first read would find nothing.
    if (lseek(fd, 0, SEEK_SET) != 0) return text;
    char buffer[16384];
    while (text.size() < kErrBytes) {
        const ssize_t n = read(fd, buffer, std::min(sizeof buffer, kErrBytes - text.size()));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        text.append(buffer, static_cast<std::size_t>(n));
    }
    return text;
}

// Waits for pid to end for at most seconds from start (its spawn, so that
// a server slow to begin waiting gives the child no more time); true when
// it did (status filled), false when the time ran out first.
bool waitFor(pid_t pid, std::chrono::steady_clock::time_point start, double seconds, int& status) {
#ifdef SYS_pidfd_open
    // A pidfd becomes readable when the process ends, so poll() can sleep for the whole time left;
    // where the call fails, the loop below does the waiting.
    const int pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    if (pidfd >= 0) {
        for (;;) {
            const double left = seconds - secondsSince(start);
            if (left <= 0) break;
            pollfd p{pidfd, POLLIN, 0};
            // Without the added millisecond the cut to int would end the wait early: 1.5 s left
            // polls for 1501 ms, 0.0004 s for 1 ms.
            const int ready = poll(&p, 1, static_cast<int>(left * 1000) + 1);
            if (ready < 0 && errno == EINTR) continue;
            if (ready > 0) break;
            if (ready == 0) break;
        }
        close(pidfd);
        return waitpid(pid, &status, WNOHANG) == pid;
    }
#endif
    // Without pidfds: a look every few milliseconds.
    while (secondsSince(start) < seconds) {
        const pid_t done = waitpid(pid, &status, WNOHANG);
        if (done == pid) return true;
        if (done < 0 && errno != EINTR) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(3));
    }
    return waitpid(pid, &status, WNOHANG) == pid;
}

}  // namespace

std::string ChildResult::why() const {
    // The order matters: a child killed by stop() or at the limit also carries signal 9, so the
    // pool's own reasons come before the signal.
    if (stopped) return "the studio was stopping";
    if (!started) return "its process could not be started";
    char text[96];
    if (timedOut) {
        std::snprintf(text, sizeof text, "killed after its time limit (%.0f s)", seconds);
        return text;
    }
    if (signal) {
        std::snprintf(text, sizeof text, "its process ended by signal %d (%s)", signal, strsignal(signal));
        return text;
    }
    if (exitCode != 0) return "verdix exited with status " + std::to_string(exitCode);
    return "";
}

GrowPool::GrowPool(unsigned slots, unsigned line, double limitSeconds)
    : slots_(slots ? slots : 1), line_(line), limit_(limitSeconds) {}

// Does not wait for threads inside run(); those calls must have returned and the tickets be gone
// first, as both use the pool's mutex.
GrowPool::~GrowPool() { stop(); }

GrowPool::Ticket::~Ticket() {
    std::lock_guard<std::mutex> lock(pool_.mutex_);
    if (waiting_) --pool_.waitingRequests_;
}

std::unique_ptr<GrowPool::Ticket> GrowPool::admit() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (stopping_ || waitingRequests_ >= line_) return nullptr;
    ++waitingRequests_;
    return std::unique_ptr<Ticket>(new Ticket(*this));
}

std::vector<ChildResult> GrowPool::run(Ticket& ticket, const std::vector<ChildRun>& runs) {
    std::vector<ChildResult> results(runs.size());
    unsigned long long first = 0;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Takes a block of consecutive turns in one step: after a request of 3 runs took 0 to 2,
        // the next request's first run has turn 3, so requests do not interleave.
        first = nextTurn_;
        nextTurn_ += runs.size();
    }
    std::vector<std::thread> threads;
    threads.reserve(runs.size());
    for (std::size_t i = 0; i < runs.size(); ++i)
        threads.emplace_back([&, i] {
            {
                // Turns in the order the processes were asked for.
                std::unique_lock<std::mutex> lock(mutex_);
                // A free slot alone is not enough: a thread whose turn is later leaves it to the
                // one at served_. Each thread waits for a different turn, hence notify_all and not
                // notify_one.
                changed_.wait(lock, [&] { return stopping_ || (served_ == first + i && busy_ < slots_); });
                if (stopping_) {
                    results[i].stopped = true;
                    ++served_;
                    changed_.notify_all();
                    return;
                }
                ++served_;
                ++busy_;
                if (ticket.waiting_) {
                    ticket.waiting_ = false;
                    --waitingRequests_;
                }
                changed_.notify_all();
            }
            results[i] = runOne(ticket, runs[i]);
            release();
        });
    for (std::thread& t : threads) t.join();
    return results;
}

void GrowPool::release() {
    std::lock_guard<std::mutex> lock(mutex_);
    --busy_;
    changed_.notify_all();
}

ChildResult GrowPool::runOne(Ticket&, const ChildRun& run) {
    ChildResult result;
    const auto start = std::chrono::steady_clock::now();
    // Standard error goes to a file in memory, not a pipe, so the child cannot block on a full
    // pipe while nobody reads until it has ended.
    const int err = memfd_create("verdix-child-stderr", MFD_CLOEXEC);
    if (err < 0) return result;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    // Must come before the closefrom below, which closes err in the child; the actions run in the
    // order added.
    posix_spawn_file_actions_adddup2(&actions, err, 2);
    // Nothing of the server's (its sockets, its files) goes with it.
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    if (!run.folder.empty()) posix_spawn_file_actions_addchdir_np(&actions, run.folder.c_str());
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    // A group of its own, to be ended whole; the signals the server holds
    // back for itself as they are by default.
    sigset_t none, defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    for (int s : {SIGINT, SIGTERM, SIGPIPE, SIGHUP}) sigaddset(&defaults, s);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    // Group 0 means a new group numbered as the child's pid, which is what lets kill(-pid) reach
    // the processes it started in that group too.
    posix_spawnattr_setpgroup(&attr, 0);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    std::vector<char*> argv;
    std::vector<std::string> args = run.args;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    bool refused = false;
    std::chrono::steady_clock::time_point spawned;
    {
        // The stopping_ test, the spawn and the insert share one lock with stop(): either stop()
        // finds the pid in running_, or this run sees stopping_ and starts nothing.
        std::lock_guard<std::mutex> lock(mutex_);
        spawned = std::chrono::steady_clock::now();
        if (stopping_)
            refused = true;
        else if (posix_spawn(&pid, argv[0], &actions, &attr, argv.data(), environ) == 0)
            running_.insert(pid);
        else
            pid = 0;
    }
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    if (refused || pid == 0) {
        close(err);
        result.stopped = refused;
        return result;
    }
    result.started = true;
    int status = 0;
    if (!waitFor(pid, spawned, limit_, status)) {
        kill(-pid, SIGKILL);
        waitpid(pid, &status, 0);
        result.timedOut = true;
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        running_.erase(pid);
        // A child that ended by itself while the pool was stopping is marked stopped too, even
        // with exit code 0.
        if (stopping_ && !result.timedOut) result.stopped = true;
    }
    result.seconds = secondsSince(start);
    if (WIFEXITED(status)) result.exitCode = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
    result.err = readBack(err);
    close(err);
    return result;
}

void GrowPool::stop() {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
    for (pid_t pid : running_) kill(-pid, SIGKILL);
    changed_.notify_all();
}

}  // namespace verdixcli
