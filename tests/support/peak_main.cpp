// Runs a program and writes its peak resident memory, in KiB, to a file:
//   corvanex_peak <file> <program> <arguments...>
// exiting as the program did (128 + the signal's number where one ended it). A child's peak
// starts at what its parent held when it started it, which for a test process can be tens of
// MiB; this launcher holds little, so the peak it tells is the program's own. POSIX only.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>

int main(int argc, char** argv) {
  if (argc < 3) return 64;
  const pid_t child = fork();
  if (child < 0) return 125;
  if (child == 0) {
    execv(argv[2], argv + 2);
    _exit(127);
  }
  int status = 0;
  struct rusage usage {};
  if (wait4(child, &status, 0, &usage) != child) return 125;
  FILE* out = std::fopen(argv[1], "w");
  if (out == nullptr || std::fprintf(out, "%ld\n", usage.ru_maxrss) < 0 || std::fclose(out) != 0)
    return 125;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}
