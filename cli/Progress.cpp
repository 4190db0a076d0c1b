/*
 * Draws a one-line progress display from a background thread that polls callbacks. Each stage call
 * replaces the stage under the mutex and starts the thread if none runs; stop() ends and joins it,
 * after which a new stage may start another. The callbacks run with the mutex held, so they must
 * not call back into the same object.
 */
#include "Progress.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>

#include "Grouped.h"

namespace verdixcli {

bool Progress::possible() { return isatty(STDERR_FILENO) == 1; }

void Progress::stage(const std::string& name, std::function<uint64_t()> done, uint64_t total) {
    begin({[name] { return name; }, std::move(done), [total] { return total; }});
}

void Progress::stage(std::function<std::string()> name, std::function<uint64_t()> done, uint64_t total) {
    begin({std::move(name), std::move(done), [total] { return total; }, false});
}

void Progress::stageIfLong(const std::string& name, std::function<uint64_t()> done, std::function<uint64_t()> total) {
    begin({[name] { return name; }, std::move(done), std::move(total), true, true});
}

void Progress::begin(Stage stage) {
    {
        // Since run() holds this mutex while it calls a stage's functions, the replaced stage's
        // are not called again once the swap is done.
        std::lock_guard<std::mutex> lock(mutex_);
        stage_ = std::move(stage);
        started_ = std::chrono::steady_clock::now();
        stopping_ = false;
    }
    if (!thread_.joinable()) thread_ = std::thread(&Progress::run, this);
    wake_.notify_all();
}

void Progress::stop() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
    // After the join no thread draws, so shown_ needs no lock; if nothing was drawn, no escape
    // codes reach standard error.
    if (shown_) {
        std::fprintf(stderr, "\r\033[K");
        std::fflush(stderr);
        shown_ = false;
    }
}

void Progress::run() {
    std::unique_lock<std::mutex> lock(mutex_);
    while (!stopping_) {
        const uint64_t total = stage_.total();
        const uint64_t done = stage_.done ? stage_.done() : 0;
        if (stage_.onlyIfLong && !shown_) {
            // Shown only when it looks long: past half a second, and more
            // than two in all at its pace so far.
            const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - started_).count();
            // With 10 of 100 done after 0.5 s the forecast is 5 s and the line appears; with 50
            // done it is 1 s and stays hidden. While done is 0 there is no pace, so half a second
            // alone decides.
            const bool shortRun = done > 0 && total > 0 && elapsed * static_cast<double>(total) / done <= 2.0;
            if (elapsed < 0.5 || shortRun || total == 0) {
                wake_.wait_for(lock, std::chrono::milliseconds(100));
                continue;
            }
        }
        std::string line = "verdix: " + stage_.name();
        if (total > 0 && stage_.done && (done > 0 || stage_.percentAtZero)) {
            // A total may be an estimate that done overtakes, hence the cap at 100.
            const unsigned percent = static_cast<unsigned>(done >= total ? 100 : done * 100 / total);
            line += "  " + std::to_string(percent) + "%";
            // A count of its own shows a long stage moving between percents.
            if (stage_.onlyIfLong) line += "  (" + grouped(std::min(done, total)) + " of " + grouped(total) + ")";
        }
        std::fprintf(stderr, "\r\033[K%s", line.c_str());
        std::fflush(stderr);
        shown_ = true;
        // Waiting releases the mutex, which lets begin() and stop() in; their notify cuts the wait
        // short.
        wake_.wait_for(lock, std::chrono::milliseconds(250));
    }
}

}  // namespace verdixcli
