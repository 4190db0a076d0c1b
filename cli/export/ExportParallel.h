#pragma once
// Work shared among threads: tasks taken from a shared counter, runs of
// meshes, and batches that worker threads prepare while the calling thread
// takes the finished ones, in order or as they come.
#include <sched.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace verdixcli {

// The processors this process may run on: its affinity, not the machine's
// count.
inline unsigned processorsAllowed() {
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    const int count = sched_getaffinity(0, sizeof allowed, &allowed) == 0 ? CPU_COUNT(&allowed) : 0;
    return std::max(1u, count > 0 ? static_cast<unsigned>(count) : std::thread::hardware_concurrency());
}

// Threads to prepare batches with: the processors allowed, up to 8.
inline unsigned exportThreads() { return std::min(8u, processorsAllowed()); }

// Runs work() on this thread and on up to threads - 1 more, and returns
// when every one has returned; work takes its tasks from a counter it
// shares, so that fewer threads (one that could not be started, where
// memory or threads run short) only take longer. The first exception out
// of work on any thread comes out of here once all have returned.
template <class Work>
void onWorkers(unsigned threads, Work work) {
    std::exception_ptr failure;
    std::mutex failureMutex;
    auto guarded = [&] {
        try {
            work();
        } catch (...) {
            std::lock_guard<std::mutex> lock(failureMutex);
            if (!failure) failure = std::current_exception();
        }
    };
    std::vector<std::thread> workers;
    workers.reserve(threads);
    for (unsigned t = 1; t < threads; ++t) {
        try {
            workers.emplace_back(guarded);
        } catch (const std::exception&) {
            break;
        }
    }
    guarded();
    for (std::thread& w : workers) w.join();
    if (failure) std::rethrow_exception(failure);
}

// Work over many meshes goes in runs of this many, a run a task.
constexpr std::size_t kRunMeshes = 16384;
inline std::size_t runsOf(std::size_t count) { return (count + kRunMeshes - 1) / kRunMeshes; }
// Threads for that many runs: the export's, but no more than the runs.
inline unsigned threadsFor(std::size_t runs) {
    return static_cast<unsigned>(std::max<std::size_t>(1, std::min<std::size_t>(exportThreads(), runs)));
}

// Calls work(run, first, end) for each run of 0 .. count - 1 (first .. end
// - 1 its indices), the runs shared out among up to threadsFor(runs)
// threads.
template <class Work>
void onRuns(std::size_t count, Work work) {
    const std::size_t runs = runsOf(count);
    std::atomic<std::size_t> next{0};
    onWorkers(threadsFor(runs), [&] {
        for (std::size_t run; (run = next.fetch_add(1)) < runs;)
            work(run, run * kRunMeshes, std::min(count, (run + 1) * kRunMeshes));
    });
}

// Calls work(first, end, part) for each run of 0 .. count - 1, as onRuns
// does, part starting as empty and of the thread's own (parts side by side
// in one array, filled a value at a time, would have the threads take one
// another's cache lines), and returns the runs' parts in run order.
template <class Part, class Work>
std::vector<Part> partsOfRuns(std::size_t count, const Part& empty, Work work) {
    std::vector<Part> parts(runsOf(count), empty);
    onRuns(count, [&](std::size_t run, std::size_t first, std::size_t end) {
        Part part = empty;
        work(first, end, part);
        parts[run] = std::move(part);
    });
    return parts;
}

namespace detail {

// Calls prepare(task, buffer) for tasks 0..count-1 on worker threads, and
// take(task, buffer) for each on this thread once it is ready: in task
// order when ordered, else as each is done. Unordered, there are threads -
// 1 workers, and whenever none is ready to be taken this thread prepares
// the next task itself, so that on two cores both are always busy; in
// order, there are threads workers (see below). With one thread, this one
// does everything. At most two buffers a worker and one more are in use;
// buffers are reused, so prepare starts from whatever one held before.
// The first exception out of prepare or take stops the tasks not yet
// started and comes out of here once every worker has returned.
template <class Buffer, class Prepare, class Take>
void prepareAndTake(std::size_t count, unsigned threads, bool ordered, Prepare& prepare, Take& take) {
    std::mutex mutex;
    std::condition_variable readyOrStopped, roomOrStopped;
    std::size_t next = 0;  // the first task not claimed
    bool stopped = false;
    std::exception_ptr failure;
    // In order, this thread waits for the next task rather than prepare a
    // later one, which would hold back the one it waits for: the workers
    // are as many as the threads then, and the system shares the processors
    // between them and this thread.
    const unsigned workerCount = threads <= 1 ? 0 : ordered ? threads : threads - 1;
    std::vector<Buffer> buffers(2 * static_cast<std::size_t>(workerCount));
    std::vector<std::size_t> free;                           // buffers not in use
    std::vector<std::pair<std::size_t, std::size_t>> ready;  // task, buffer
    for (std::size_t b = buffers.size(); b-- > 0;) free.push_back(b);

    auto fail = [&] {  // with the mutex held
        if (!failure) failure = std::current_exception();
        stopped = true;
        readyOrStopped.notify_all();
        roomOrStopped.notify_all();
    };
    auto work = [&] {
        std::unique_lock<std::mutex> lock(mutex);
        for (;;) {
            roomOrStopped.wait(lock, [&] { return stopped || next == count || !free.empty(); });
            if (stopped || next == count) return;
            const std::size_t task = next++, buffer = free.back();
            free.pop_back();
            lock.unlock();
            try {
                prepare(task, buffers[buffer]);
            } catch (...) {
                lock.lock();
                fail();
                return;
            }
            lock.lock();
            ready.emplace_back(task, buffer);
            readyOrStopped.notify_one();
        }
    };
    std::vector<std::thread> workers;
    for (unsigned t = 0; t < workerCount; ++t) {
        try {
            workers.emplace_back(work);
        } catch (const std::exception&) {
            break;
        }
    }

    Buffer own;
    std::unique_lock<std::mutex> lock(mutex);
    // taken: how many have been taken, which in order is the next to take.
    for (std::size_t taken = 0; taken < count && !stopped;) {
        try {
            // The one to take: in order, the next; else the oldest done, so
            // that a file written at offsets grows about in order.
            auto it = ready.begin();
            if (ordered)
                while (it != ready.end() && it->first != taken) ++it;
            if (it != ready.end()) {
                const auto [task, buffer] = *it;
                ready.erase(it);
                lock.unlock();
                take(task, buffers[buffer]);
                lock.lock();
                free.push_back(buffer);
                roomOrStopped.notify_one();
            } else if (next < count && (!ordered || next == taken)) {
                const std::size_t task = next++;
                lock.unlock();
                prepare(task, own);
                take(task, own);
                lock.lock();
            } else {
                readyOrStopped.wait(lock);
                continue;
            }
        } catch (...) {
            if (!lock.owns_lock()) lock.lock();
            fail();
            break;
        }
        ++taken;
    }
    stopped = true;
    roomOrStopped.notify_all();
    lock.unlock();
    for (std::thread& w : workers) w.join();
    if (failure) std::rethrow_exception(failure);
}

}  // namespace detail

// Calls prepare(batch, buffer) for batches 0..count-1 on up to `threads`
// worker threads, and take(buffer) for each in batch order on this thread
// while the next are prepared (see detail::prepareAndTake): the exports
// format on several cores and still write one stream, and the preview draws
// on the thread that owns the OpenGL context.
template <class Buffer, class Prepare, class Take>
void inOrder(std::size_t count, unsigned threads, Prepare prepare, Take take) {
    auto takeBuffer = [&take](std::size_t, Buffer& buffer) { take(buffer); };
    detail::prepareAndTake<Buffer>(count, threads, true, prepare, takeBuffer);
}

// As inOrder, but take(task, buffer) is called as soon as each is ready, in
// no set order. It suits a file written at known offsets: one thread writes
// while the others format, since writes to one file take its inode's lock,
// and writers on several threads spend their time waiting for it rather
// than copying.
template <class Buffer, class Prepare, class Take>
void preparedForOne(std::size_t count, unsigned threads, Prepare prepare, Take take) {
    detail::prepareAndTake<Buffer>(count, threads, false, prepare, take);
}

}  // namespace verdixcli
