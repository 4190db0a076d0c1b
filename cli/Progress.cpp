#include "Progress.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>

namespace verdixcli {

bool Progress::possible() { return isatty(STDERR_FILENO) == 1; }

void Progress::stage(const std::string& name, std::function<uint64_t()> done, uint64_t total) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        name_ = name;
        done_ = std::move(done);
        total_ = total;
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
    if (shown_) {
        std::fprintf(stderr, "\r\033[K");
        std::fflush(stderr);
        shown_ = false;
    }
}

void Progress::run() {
    std::unique_lock<std::mutex> lock(mutex_);
    while (!stopping_) {
        std::string line = "verdix: " + name_;
        if (total_ > 0 && done_) {
            const uint64_t done = done_();
            const unsigned percent = static_cast<unsigned>(done >= total_ ? 100 : done * 100 / total_);
            line += "  " + std::to_string(percent) + "%";
        }
        std::fprintf(stderr, "\r\033[K%s", line.c_str());
        std::fflush(stderr);
        shown_ = true;
        wake_.wait_for(lock, std::chrono::milliseconds(250));
    }
}

}  // namespace verdixcli
