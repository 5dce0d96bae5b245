// Runs a command several times and prints its wall-clock times and its
// peak resident memory, as measured by the kernel for the child alone
// (getrusage of the waited-for process), so that no GNU time is needed.
//
//   run_timed RUNS OUTPUT [-r FILE] -- COMMAND [ARGS...]
//
// OUTPUT receives the command's standard output ("/dev/null" to drop it);
// -r FILE is removed before every run (a database the command writes).
// Prints one line: "MEDIAN MIN MAX PEAK_KB CPU_MEDIAN": wall-clock times
// in seconds, the largest peak of the runs in kilobytes, and the median of
// the user and system time the command used (less disturbed than the wall
// clock when the machine is shared). A command that fails ends the runs and
// the exit status is 1.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

int main(int argc, char** argv) {
    int next = 3;
    const char* removed = nullptr;
    if (argc > 4 && std::strcmp(argv[next], "-r") == 0) {
        removed = argv[next + 1];
        next += 2;
    }
    if (argc < next + 2 || std::strcmp(argv[next], "--") != 0) {
        std::fprintf(stderr, "usage: run_timed RUNS OUTPUT [-r FILE] -- COMMAND [ARGS...]\n");
        return 2;
    }
    const int runs = std::max(1, std::atoi(argv[1]));
    const char* output = argv[2];
    char** command = argv + next + 1;
    std::vector<double> times;
    std::vector<double> cpu;
    long peakKb = 0;
    for (int i = 0; i < runs; ++i) {
        if (removed != nullptr && unlink(removed) != 0 && errno != ENOENT) {
            std::perror(removed);
            return 1;
        }
        const auto start = std::chrono::steady_clock::now();
        const pid_t pid = fork();
        if (pid < 0) {
            std::perror("fork");
            return 1;
        }
        if (pid == 0) {
            const int fd = open(output, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
            if (fd < 0 || dup2(fd, STDOUT_FILENO) < 0) {
                std::perror(output);
                _exit(127);
            }
            execvp(command[0], command);
            std::perror(command[0]);
            _exit(127);
        }
        int status = 0;
        struct rusage usage {};
        if (wait4(pid, &status, 0, &usage) < 0) {
            std::perror("wait4");
            return 1;
        }
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            std::fprintf(stderr, "run_timed: %s failed (status %d)\n", command[0], status);
            return 1;
        }
        times.push_back(seconds);
        cpu.push_back(static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                      static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6);
        peakKb = std::max(peakKb, usage.ru_maxrss);
    }
    const auto median = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        const size_t n = v.size();
        return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
    };
    std::printf("%.4f %.4f %.4f %ld %.4f\n", median(times),
                *std::min_element(times.begin(), times.end()),
                *std::max_element(times.begin(), times.end()), peakKb, median(cpu));
    return 0;
}
