/* Executes a breakpoint instruction, then creates the file given as its argument and sleeps:
   the file shows that it ran on past the trap. */
#include <fcntl.h>
#include <unistd.h>

int main(int argc, char** argv) {
  if (argc < 2) return 1;
  __asm__ volatile("int3");
  const int fd = open(argv[1], O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return 1;
  close(fd);
  for (;;) pause();
}
