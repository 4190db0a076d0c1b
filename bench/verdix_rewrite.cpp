// verdix_rewrite: rewrites one L-system with Verdix and prints the output
// length and the median times of LString::iterate over a number of runs,
// then the median times of a memcpy of the output into a buffer already
// touched and into new memory. bench/compare drives it.
//
//   verdix_rewrite SYSTEM DEPTH [RUNS]
//     SYSTEM  edge (axiom F, F=F[+F]F[-F]F), apex (axiom A,
//             A=F[+A][-A]FA, F=FF), or an L-system file (its own depth
//             is replaced by DEPTH unless DEPTH is "-")
//
// Prints one line of key=value pairs:
//   system= depth= length= hash= runs= first_median_ns= again_median_ns=
//   warm_median_ns= memcpy_median_ns= memcpy_fresh_median_ns=
// hash is the 32-bit FNV-1a of the output, to compare it with other
// implementations. Each run times three rewrites:
//   first  a freshly parsed record with no buffer kept from a rewriting
//          before: its string is new memory, as in the first command of a
//          process (the allocator's thresholds are fixed at their start);
//   warm   the same record again, into its own buffer;
//   again  a second freshly parsed record, as a command run again, which
//          finds the buffer the first one kept.
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "BenchSupport.h"
#include "util/Allocation.h"

using namespace verdixbench;
using Clock = std::chrono::steady_clock;

namespace {

uint32_t fnv1a(const char* s, uint64_t n) {
    uint32_t h = 2166136261u;
    for (uint64_t i = 0; i < n; ++i) {
        h ^= static_cast<unsigned char>(s[i]);
        h *= 16777619u;
    }
    return h;
}

bool systemText(const std::string& system, const std::string& depth, std::string& text) {
    if (system == "edge" || system == "apex") {
        if (depth == "-") return false;
        text = classicText(system == "edge" ? edgeRules() : apexRules(), std::stoi(depth));
        return true;
    }
    std::ifstream in(system);
    if (!in) return false;
    std::stringstream all;
    all << in.rdbuf();
    text = all.str();
    if (depth != "-") {
        // The first line is the recursion depth.
        const size_t end = text.find('\n');
        text = depth + (end == std::string::npos ? std::string("\n") : text.substr(end));
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: verdix_rewrite edge|apex|FILE DEPTH|- [RUNS]\n");
        return 2;
    }
    std::string text;
    if (!systemText(argv[1], argv[2], text)) {
        std::fprintf(stderr, "verdix_rewrite: cannot read %s at depth %s\n", argv[1], argv[2]);
        return 2;
    }
    const int runs = argc > 3 ? std::max(1, std::atoi(argv[3])) : 11;
    // Every run allocates as the first rewrite of a process does.
    fixAllocatorThresholds();

    std::vector<double> firstTimes, againTimes, warmTimes;
    uint64_t length = 0;
    uint32_t hash = 0;
    std::vector<char> copy;
    char* target = nullptr;
    std::vector<double> copyTimes;
    std::vector<double> freshCopyTimes;
    auto timedIterate = [](LString& l, std::vector<double>& times) {
        bool ok = false;
        Clock::time_point start, stop;
        {
            QuietStdout quiet;
            start = Clock::now();
            ok = l.iterate();
            stop = Clock::now();
        }
        times.push_back(std::chrono::duration<double, std::nano>(stop - start).count());
        return ok && l.hasFinalString();
    };
    for (int r = 0; r < runs; ++r) {
        {
            // A new record with no buffer kept from before, as the first
            // command of a process; then the same record again.
            Loaded first(text);
            dropKeptBuffer();
            if (!timedIterate(*first.l, firstTimes) || !timedIterate(*first.l, warmTimes)) {
                std::fprintf(stderr, "verdix_rewrite: rewriting gave no string\n");
                return 1;
            }
        }
        // A new record after it, as a command run again: it finds the
        // buffer the first one kept.
        Loaded record(text);
        if (!timedIterate(*record.l, againTimes)) return 1;
        if (r == 0) {
            length = record.l->finalLength();
            hash = fnv1a(record.l->finalString(), length);
            // The copy's reference: the same bytes into a buffer whose pages
            // are already there, placed half a page off the string, as a
            // copy at the same place within a page runs into the processor's
            // address aliasing and takes many times as long.
            copy.assign(length + 8192, '\0');
            const uintptr_t source = reinterpret_cast<uintptr_t>(record.l->finalString());
            target = copy.data() + ((source + 2048 - reinterpret_cast<uintptr_t>(copy.data())) & 4095);
            for (int k = 0; k < runs; ++k) {
                const auto a = Clock::now();
                std::memcpy(target, record.l->finalString(), length);
                const auto b = Clock::now();
                copyTimes.push_back(std::chrono::duration<double, std::nano>(b - a).count());
            }
            // And into new memory, as the first copy of a process does.
            for (int k = 0; k < runs; ++k) {
                const auto a = Clock::now();
                char* fresh = static_cast<char*>(std::malloc(length + 1));
                std::memcpy(fresh, record.l->finalString(), length);
                const auto b = Clock::now();
                freshCopyTimes.push_back(std::chrono::duration<double, std::nano>(b - a).count());
                if (std::memcmp(fresh, target, length) != 0) return 1;
                std::free(fresh);
            }
            if (std::memcmp(target, record.l->finalString(), length) != 0) return 1;
        }
    }
    std::printf(
        "system=%s depth=%s length=%llu hash=%08x runs=%d first_median_ns=%.0f again_median_ns=%.0f "
        "warm_median_ns=%.0f memcpy_median_ns=%.0f memcpy_fresh_median_ns=%.0f\n",
        argv[1], argv[2], static_cast<unsigned long long>(length), hash, runs, median(firstTimes), median(againTimes),
        median(warmTimes), median(copyTimes), median(freshCopyTimes));
    return 0;
}
