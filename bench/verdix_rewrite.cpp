// verdix_rewrite: rewrites one L-system with Verdix and prints the output
// length and the median time of LString::iterate over a number of runs,
// each on a freshly parsed record, then the median time of a memcpy of
// the output's size into a buffer already touched. bench/compare drives
// it.
//
//   verdix_rewrite SYSTEM DEPTH [RUNS]
//     SYSTEM  edge (axiom F, F=F[+F]F[-F]F), apex (axiom A,
//             A=F[+A][-A]FA, F=FF), or an L-system file (its own depth
//             is replaced by DEPTH unless DEPTH is "-")
//
// Prints one line of key=value pairs:
//   system= depth= length= hash= runs= median_ns= min_ns= memcpy_median_ns=
// hash is the 32-bit FNV-1a of the output, to compare it with other
// implementations. Each run is on a freshly parsed record, whose buffers
// are allocated as in the first rewrite of a process.
#include "BenchSupport.h"

#include <chrono>
#include <cstring>
#include <fstream>
#include <sstream>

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

    std::vector<double> times;
    uint64_t length = 0;
    uint32_t hash = 0;
    std::vector<char> copy;
    std::vector<double> copyTimes;
    for (int r = 0; r < runs; ++r) {
        Loaded record(text);
        bool ok = false;
        Clock::time_point start, stop;
        {
            QuietStdout quiet;
            start = Clock::now();
            ok = record.l->iterate();
            stop = Clock::now();
        }
        if (!ok || !record.l->hasFinalString()) {
            std::fprintf(stderr, "verdix_rewrite: rewriting gave no string\n");
            return 1;
        }
        times.push_back(std::chrono::duration<double, std::nano>(stop - start).count());
        if (r == 0) {
            length = record.l->finalLength();
            hash = fnv1a(record.l->finalString(), length);
            copy.assign(length + 1, '\0');
            // The copy's reference: the same bytes into a buffer whose pages
            // are already there.
            for (int k = 0; k < runs; ++k) {
                const auto a = Clock::now();
                std::memcpy(copy.data(), record.l->finalString(), length);
                const auto b = Clock::now();
                copyTimes.push_back(std::chrono::duration<double, std::nano>(b - a).count());
            }
            if (std::memcmp(copy.data(), record.l->finalString(), length) != 0) return 1;
        }
    }
    double fastest = times[0];
    for (double t : times) fastest = std::min(fastest, t);
    std::printf("system=%s depth=%s length=%llu hash=%08x runs=%d median_ns=%.0f min_ns=%.0f memcpy_median_ns=%.0f\n",
                argv[1], argv[2], static_cast<unsigned long long>(length), hash, runs, median(times), fastest,
                median(copyTimes));
    return 0;
}
