#include "output/output_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "split/failure.h"

bool same_file(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

void refuse_input_as_output(const std::string& name, const struct stat& input) {
  struct stat existing;
  if (stat(name.c_str(), &existing) == 0 && same_file(existing, input))
    fail("won't overwrite the input file %s\n", name.c_str());
}

// A name that could not be deleted: it is written only when it is a
// regular file, reached without following a link. O_NONBLOCK keeps a FIFO
// from holding the run up; it changes nothing for a regular file.
static int open_undeletable(const std::string& name, bool& is_regular) {
  const int fd = open(name.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  struct stat opened;
  is_regular = fd >= 0 && fstat(fd, &opened) == 0 && S_ISREG(opened.st_mode);
  if (fd >= 0 && !is_regular) close(fd);
  return is_regular ? fd : -1;
}

std::FILE* create_output(const std::string& name, const struct stat& input,
                         char* buffer) {
  refuse_input_as_output(name, input);
  // unlink, not remove: a folder of that name is never deleted.
  bool existing = false;
  int fd;
  if (unlink(name.c_str()) == 0 || errno == ENOENT)
    fd = open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  else
    fd = open_undeletable(name, existing);
  if (fd < 0) fail("can't open %s\n", name.c_str());
  // Whatever happened to the name since the check above, the file opened
  // must not be the input.
  struct stat opened;
  if (fstat(fd, &opened) != 0) fail("can't open %s\n", name.c_str());
  if (same_file(opened, input)) fail("won't overwrite the input file %s\n", name.c_str());
  if (existing && ftruncate(fd, 0) != 0) fail("can't open %s\n", name.c_str());
  std::FILE* out = fdopen(fd, "wb");
  if (out == nullptr) fail("can't open %s\n", name.c_str());
  if (std::setvbuf(out, buffer, _IOFBF, STREAM_BUFFER_BYTES) != 0)
    fail("couldn't allocate output buffer\n");
  return out;
}

void make_folders(const std::string& folder) {
  std::size_t end = 0;
  do {
    end = folder.find('/', end + 1);
    const std::string part = folder.substr(0, end);
    struct stat found;
    if (mkdir(part.c_str(), 0777) != 0 &&
        !(errno == EEXIST && stat(part.c_str(), &found) == 0 && S_ISDIR(found.st_mode)))
      fail("can't make folder %s\n", folder.c_str());
  } while (end != std::string::npos);
}
