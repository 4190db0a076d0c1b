#pragma once
// Pieces shared by the benchmarks: the command's mutation settings, the
// classic L-systems in Verdix's text format, silencing the plug-in's
// narration, scratch directories, and counting what rewriting writes.
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "LOperation/LMutationSettings.h"
#include "LOperation/LString.h"

namespace verdixbench {

// The values the Verdix command builds its settings with.
std::unique_ptr<LMutationSettings> commandSettings();

// While alive, standard output (the C library's and descriptor 1) goes to
// /dev/null, so that the plug-in's printf narration costs its formatting
// and a write to /dev/null, not a terminal or a pipe.
class QuietStdout {
public:
    QuietStdout();
    ~QuietStdout();
    QuietStdout(const QuietStdout&) = delete;
    QuietStdout& operator=(const QuietStdout&) = delete;

private:
    int saved_ = -1;
};

// A fresh directory under $TMPDIR (or /tmp), removed with its contents
// when the object goes.
class ScratchDir {
public:
    ScratchDir();
    ~ScratchDir();
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;
    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

// The classic bracketed L-systems:
//   edge:  axiom F, F=F[+F]F[-F]F          (length about 2.5 * 5^depth)
//   apex:  axiom A, A=F[+A][-A]FA, F=FF    (length about 3^depth)
struct ClassicSystem {
    const char* name;
    const char* axiom;
    std::vector<std::pair<char, const char*>> rules;
};
const ClassicSystem& edgeRules();
const ClassicSystem& apexRules();
// The system as Verdix text (recursion, angle, thickness, axiom, rules).
std::string classicText(const ClassicSystem& system, int depth, double angle = 25.7);

// The string's length after every step for the loaded record, counted
// from its rule table without rewriting: element s is the length after
// step s + 1. Empty when nothing is loaded.
std::vector<uint64_t> stepLengths(const LString& l);

// A parsed record, made with the narration silenced.
struct Loaded {
    std::unique_ptr<LMutationSettings> settings = commandSettings();
    std::unique_ptr<LString> l;
    explicit Loaded(const std::string& text);
    Loaded(Loaded&&) = default;
    // The record's destructor narrates too.
    ~Loaded();
};

// The directory of the running executable (where the build puts verdix,
// Verdix.so and the benchmarks).
std::string executableDir();

// Size of a file in bytes, or 0.
uint64_t fileSize(const std::string& path);

// Runs argv in dir with standard input from and standard output to
// /dev/null and standard error to errFile; returns the exit status (128 +
// the signal for one that was killed), or -1 when it could not be started.
int runIn(const std::string& dir, const std::vector<std::string>& argv, const std::string& errFile);

double median(std::vector<double> v);

// Fixes glibc's mmap and trim thresholds at their start values (128 KiB),
// which turns off their adjustment. Without it, freeing one large buffer
// raises the mmap threshold, and every later "fresh" buffer of up to 32 MiB
// comes from heap pages touched before, unlike the first rewrite of a
// process. With it, each fresh record meets the allocator as a run does.
void fixAllocatorThresholds();

// The sixteen built-in species texts.
const std::vector<std::string>& speciesTexts();

}  // namespace verdixbench
