/* Starts three processes that sleep until killed: a plain child, a child in a process group
   of its own, and a daemon in a session of its own whose parent has exited (a double fork).
   Each appends "<role> <pid>\n" to the file given, after the target's own "target <pid>\n";
   with "ignore" as the second argument they ignore SIGTERM. The target then sleeps too. */
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

static const char* report_path;

static void report(const char* role) {
  char line[64];
  const int length = snprintf(line, sizeof(line), "%s %d\n", role, (int)getpid());
  const int fd = open(report_path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd >= 0) {
    if (write(fd, line, (size_t)length) != length) _exit(1);
    close(fd);
  }
}

static void sleep_for_ever(const char* role, int ignore_term) {
  if (ignore_term) signal(SIGTERM, SIG_IGN);
  report(role);
  for (;;) pause();
}

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  report_path = argv[1];
  const int ignore_term = argc > 2 && strcmp(argv[2], "ignore") == 0;
  report("target");
  if (fork() == 0) sleep_for_ever("child", ignore_term);
  if (fork() == 0) {
    setpgid(0, 0);
    sleep_for_ever("group", ignore_term);
  }
  const pid_t middle = fork();
  if (middle == 0) {
    setsid();
    if (fork() == 0) sleep_for_ever("daemon", ignore_term);
    _exit(0);
  }
  if (middle > 0) waitpid(middle, NULL, 0);
  for (;;) pause();
}
