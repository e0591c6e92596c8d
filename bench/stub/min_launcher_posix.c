/* min_launcher_posix.c: the least a metered start must do, as a yardstick
 * for the stub: open the slot file, lock one byte without waiting, start the
 * program, wait for it. Usage: stub_bench_launcher SLOTFILE PROGRAM [ARGS] */
#define _GNU_SOURCE
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  int fd = open(argv[1], O_RDWR | O_CLOEXEC);
  if (fd < 0) return 1;
  struct flock lock = {.l_type = F_WRLCK, .l_whence = SEEK_SET,
                       .l_start = 0, .l_len = 1};
  if (fcntl(fd, F_OFD_SETLK, &lock) != 0) return 1;
  pid_t pid = fork();
  if (pid == 0) {
    execv(argv[2], argv + 2);
    _exit(127);
  }
  int status = 0;
  if (pid < 0 || waitpid(pid, &status, 0) < 0) return 1;
  close(fd);
  return 0;
}
