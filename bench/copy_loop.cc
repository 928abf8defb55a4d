// The floor for mutecut's own stream size: a bare loop of 20,480-byte reads
// and writes from one file to another, with nothing else done to the bytes.
// Without OUTPUT it only reads, the floor for a dry run.
//   copy_loop INPUT [OUTPUT]
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

int main(int argc, char** argv) {
  if (argc != 2 && argc != 3) {
    std::fprintf(stderr, "usage: %s INPUT [OUTPUT]\n", argv[0]);
    return 2;
  }
  int in = open(argv[1], O_RDONLY);
  int out = argc == 3 ? open(argv[2], O_WRONLY | O_CREAT | O_TRUNC, 0666) : -2;
  if (in < 0 || out == -1) {
    std::perror("open");
    return 1;
  }
  static char buffer[20480];
  for (;;) {
    ssize_t got = read(in, buffer, sizeof buffer);
    if (got < 0) {
      std::perror("read");
      return 1;
    }
    if (got == 0) break;
    if (out < 0) continue;
    for (ssize_t done = 0; done < got;) {
      ssize_t sent = write(out, buffer + done, static_cast<size_t>(got - done));
      if (sent < 0) {
        std::perror("write");
        return 1;
      }
      done += sent;
    }
  }
  return out < 0 || close(out) == 0 ? 0 : 1;
}
