// A whole run of the host: `verdix --quiet -t N --out plant.glb` for each
// species, as a child process in a scratch directory (where it also writes
// vertex.dat). The time is the child's wall time from spawn to exit:
// process start, loading the plug-in, rewriting, the turtle, the scene and
// the export. verdix is looked up beside this benchmark (both are built
// into bin/). A run that exits with 4 (the export could not be written, as
// while export is not built) is skipped with that reason.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>

#include "BenchSupport.h"

extern char** environ;

namespace {

using namespace verdixbench;

// Runs argv in dir with standard output to /dev/null and standard error to
// errFile; returns the exit status, or -1 when it could not be started.
int runIn(const std::string& dir, const std::vector<std::string>& argv, const std::string& errFile) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());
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
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
}

void BM_VerdixRun(benchmark::State& state) {
    const std::string verdix = executableDir() + "/verdix";
    ScratchDir dir;
    const std::vector<std::string> argv = {verdix,  "--quiet",  "-t", std::to_string(state.range(0)),
                                           "--out", "plant.glb"};
    const std::string errFile = dir.file("stderr.txt");
    for (auto _ : state) {
        const int status = runIn(dir.path(), argv, errFile);
        if (status != 0) {
            std::string reason = "verdix exited with " + std::to_string(status);
            if (status == 4) reason += " (the export could not be written)";
            state.SkipWithError(reason.c_str());
            break;
        }
    }
    state.counters["glb_bytes"] = static_cast<double>(fileSize(dir.file("plant.glb")));
    state.counters["vertex_file_bytes"] = static_cast<double>(fileSize(dir.file("vertex.dat")));
}
BENCHMARK(BM_VerdixRun)->DenseRange(0, 15)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
