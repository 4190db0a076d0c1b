/*
 * Turns L-systems into parsed records and gives the benchmarks counts, paths and process runs to
 * measure with. A ClassicSystem becomes text through classicText, Loaded parses such text, and
 * stepLengths reads the resulting rule table. QuietStdout and ScratchDir change descriptor 1 or
 * the disk when built and undo it when destroyed, so their scope sets how long the change lasts.
 * File and spawn failures come back as fallback values: an empty path, ".", 0 or -1.
 */
#include "BenchSupport.h"

#include <fcntl.h>
#include <malloc.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <filesystem>
#include <sstream>

#include "LOperation/lturtle.h"

extern char** environ;

namespace verdixbench {

std::unique_ptr<LMutationSettings> commandSettings() {
    return std::unique_ptr<LMutationSettings>(new LMutationSettings(LMutationSettings::commandDefaults()));
}

QuietStdout::QuietStdout() {
    // Text buffered before the switch must still reach the old output.
    std::fflush(stdout);
    saved_ = dup(STDOUT_FILENO);
    const int devnull = open("/dev/null", O_WRONLY);
    if (devnull >= 0) {
        dup2(devnull, STDOUT_FILENO);
        close(devnull);
    }
}

QuietStdout::~QuietStdout() {
    // Buffered narration has to leave while descriptor 1 is still /dev/null, or it would appear on
    // the restored output.
    std::fflush(stdout);
    if (saved_ >= 0) {
        dup2(saved_, STDOUT_FILENO);
        close(saved_);
    }
}

ScratchDir::ScratchDir() {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/verdix-bench-XXXXXX";
    // mkdtemp overwrites the X's in place, so it needs a writable, null-terminated copy.
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (mkdtemp(buffer.data())) path_ = buffer.data();
}

ScratchDir::~ScratchDir() {
    // An empty path means mkdtemp failed and there is nothing to remove.
    if (path_.empty()) return;
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

const ClassicSystem& edgeRules() {
    static const ClassicSystem system{"edge", "F", {{'F', "F[+F]F[-F]F"}}};
    return system;
}

const ClassicSystem& apexRules() {
    static const ClassicSystem system{"apex", "A", {{'A', "F[+A][-A]FA"}, {'F', "FF"}}};
    return system;
}

std::string classicText(const ClassicSystem& system, int depth, double angle) {
    std::ostringstream text;
    text << depth << "\n" << angle << "\n20\n" << system.axiom << "\n";
    for (const auto& rule : system.rules) text << rule.first << "=" << rule.second << "\n";
    text << "@\n";
    return text.str();
}

std::vector<uint64_t> stepLengths(const LString& l) {
    std::vector<uint64_t> lengths;
    if (!l.loaded || !l.axiomLine) return lengths;
    // The counting loop below dereferences table entries unchecked, so one null entry gives an
    // empty result.
    for (const LLine* rule : l.ruleTable)
        if (!rule) return lengths;
    // Rewriting replaces every character by its rule's successor (in the
    // last step of a recursion with a point, a user rule's successor is
    // enclosed in at signs), so the symbol counts of one step give those
    // of the next.
    std::array<uint64_t, 256> counts{};
    const std::string& axiom = l.axiomLine->textRef();
    for (uint32_t i = 0; i < l.axiomLine->end() && i < axiom.size(); ++i)
        ++counts[static_cast<unsigned char>(axiom[i])];
    const int steps = l.recursionSteps();
    const bool marked = l.recursionHasPoint();
    // With the edge rules, F has an 11-character successor holding five F's: step 1 gives 11, and
    // step 2 gives 5 * 11 + 6 = 61 if the other symbols stay themselves.
    for (int s = 0; s < steps; ++s) {
        const bool last = s == steps - 1 && marked;
        std::array<uint64_t, 256> next{};
        uint64_t length = 0;
        for (int c = 0; c < 256; ++c) {
            if (!counts[c]) continue;
            const LLine* rule = l.ruleTable[c];
            // The successor has e - 2 characters; the floor of 2 keeps that unsigned subtraction
            // from wrapping.
            const uint32_t e = rule->end() >= 2 ? rule->end() : 2;
            const char* successor = rule->successor();
            for (uint32_t k = 0; k + 2 < e; ++k) next[static_cast<unsigned char>(successor[k])] += counts[c];
            length += counts[c] * (e - 2);
            if (last && rule->kind() == UserRule) {
                next['@'] += 2 * counts[c];
                length += 2 * counts[c];
            }
        }
        counts = next;
        lengths.push_back(length);
    }
    return lengths;
}

Loaded::Loaded(const std::string& text) {
    QuietStdout quiet;
    l = std::make_unique<LString>(settings.get());
    l->parse(text);
}

Loaded::~Loaded() {
    // A moved-from object has no record left to silence.
    if (!l) return;
    QuietStdout quiet;
    // Reset here, while quiet is alive; members are otherwise destroyed only after this body ends.
    l.reset();
}

std::string executableDir() {
    std::error_code ec;
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::string(".") : self.parent_path().string();
}

uint64_t fileSize(const std::string& path) {
    std::error_code ec;
    const auto size = std::filesystem::file_size(path, ec);
    return ec ? 0 : static_cast<uint64_t>(size);
}

double median(std::vector<double> v) {
    if (v.empty()) return 0.0;
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    // An even count averages the middle pair: 1, 2, 3, 4 gives 2.5.
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2.0;
}

void fixAllocatorThresholds() {
    mallopt(M_MMAP_THRESHOLD, 128 * 1024);
    mallopt(M_TRIM_THRESHOLD, 128 * 1024);
}

const std::vector<std::string>& speciesTexts() {
    static const std::vector<std::string> texts = [] {
        // A minimal record suffices, since only the turtle's presets are kept, and they are
        // gathered once per process.
        Loaded record("0\n0\n0\nF\n@\n");
        QuietStdout quiet;
        LTurtle turtle(record.l.get());
        return turtle.presets;
    }();
    return texts;
}

int runIn(const std::string& dir, const std::vector<std::string>& argv, const std::string& errFile) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // Actions run in the order added, so a relative errFile resolves against the caller's
    // directory, before the change to dir.
    posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());
    // posix_spawn wants mutable char pointers; they point into this copy, which must outlive the
    // call. argv needs at least the program's path, as PATH is not searched.
    std::vector<std::string> full = argv;
    std::vector<char*> args;
    for (std::string& a : full) args.push_back(a.data());
    args.push_back(nullptr);
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) return -1;
    int status = 0;
    if (waitpid(pid, &status, 0) < 0) return -1;
    // A child killed by signal 9 gives 137.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
}

}  // namespace verdixbench
