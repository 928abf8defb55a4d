// The floor for mutecut's own block sizes: a bare loop of reads and writes
// of BYTES (20,480 unless given) from one file to another, with nothing
// else done to the bytes. Without OUTPUT it only reads, the floor for a dry
// run.
//   copy_loop [-b BYTES] INPUT [OUTPUT]
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

int main(int argc, char** argv) {
  std::size_t block = 20480;
  if (argc > 2 && std::strcmp(argv[1], "-b") == 0) {
    block = std::strtoul(argv[2], nullptr, 10);
    argv += 2;
    argc -= 2;
  }
  if ((argc != 2 && argc != 3) || block == 0) {
    std::fprintf(stderr, "usage: copy_loop [-b BYTES] INPUT [OUTPUT]\n");
    return 2;
  }
  int in = open(argv[1], O_RDONLY);
  int out = argc == 3 ? open(argv[2], O_WRONLY | O_CREAT | O_TRUNC, 0666) : -2;
  if (in < 0 || out == -1) {
    std::perror("open");
    return 1;
  }
  std::vector<char> bytes(block);
  char* buffer = bytes.data();
  for (;;) {
    ssize_t got = read(in, buffer, block);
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
