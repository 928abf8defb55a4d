#include "output/output_file.h"

#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <mutex>
#include <vector>

#include "base/cause.h"
#include "base/failure.h"
#include "base/temporaries.h"

bool same_file(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

std::string folder_part(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? "." : path.substr(0, slash + 1);
}

std::string name_part(const std::string& path) {
  return path.substr(path.rfind('/') + 1);
}

namespace {

struct made_files {
  std::mutex lock;
  bool remembered = false;
  std::vector<std::pair<dev_t, ino_t>> identities;
};

made_files& made() {
  static made_files files;
  return files;
}

void remember_made(int fd) {
  made_files& files = made();
  const std::lock_guard<std::mutex> locked(files.lock);
  struct stat opened;
  if (!files.remembered || fstat(fd, &opened) != 0) return;
  files.identities.emplace_back(opened.st_dev, opened.st_ino);
}

}  // namespace

void remember_made_files() {
  const std::lock_guard<std::mutex> locked(made().lock);
  made().remembered = true;
}

bool is_made_file(const struct stat& file) {
  made_files& files = made();
  const std::lock_guard<std::mutex> locked(files.lock);
  for (const auto& [device, inode] : files.identities)
    if (device == file.st_dev && inode == file.st_ino) return true;
  return false;
}

bool open_folder(const std::string& path, output_folder& folder) {
  folder.fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  return folder.fd >= 0 && fstat(folder.fd, &folder.identity) == 0;
}

void refuse_input_as_output(const output_folder& folder, const std::string& name,
                            const std::string& shown, const struct stat& input) {
  struct stat existing;
  if (fstatat(folder.fd, name.c_str(), &existing, 0) == 0 && same_file(existing, input))
    fail("won't overwrite the input file %s\n", shown.c_str());
}

bool replaceable(const output_folder& folder, const struct stat& found) {
  if (S_ISDIR(found.st_mode)) return false;
  const uid_t me = geteuid();
  if (me == 0) return true;
  if (faccessat(folder.fd, ".", W_OK | X_OK, AT_EACCESS) != 0) return false;
  return (folder.identity.st_mode & S_ISVTX) == 0 || found.st_uid == me ||
         folder.identity.st_uid == me;
}

bool regular_or_none(const output_folder& folder, const std::string& name) {
  struct stat found;
  return fstatat(folder.fd, name.c_str(), &found, AT_SYMLINK_NOFOLLOW) != 0 ||
         S_ISREG(found.st_mode);
}

void check_output_name(const output_folder& folder, const std::string& name,
                       const std::string& shown, const struct stat& input, bool new_file) {
  refuse_input_as_output(folder, name, shown, input);
  // A name longer than the file system takes can never be made; a
  // temporary of a shortened name could, and would then fail its rename.
  if (name.size() > NAME_MAX) {
    note_cause(shown, ENAMETOOLONG);
    fail("can't open %s\n", shown.c_str());
  }
  struct stat found;
  const bool exists = fstatat(folder.fd, name.c_str(), &found, AT_SYMLINK_NOFOLLOW) == 0;
  // A read-only folder or file system: no file can be made in it.
  if ((!exists || new_file) && faccessat(folder.fd, ".", W_OK | X_OK, AT_EACCESS) != 0) {
    note_cause(shown, errno);
    fail("can't open %s\n", shown.c_str());
  }
  if (!exists || replaceable(folder, found)) return;
  if (!S_ISREG(found.st_mode) || found.st_uid != geteuid() ||
      faccessat(folder.fd, name.c_str(), W_OK, AT_EACCESS | AT_SYMLINK_NOFOLLOW) != 0) {
    // Why it could not be deleted: the folder's rights, or its sticky bit.
    const bool folder_writable = faccessat(folder.fd, ".", W_OK | X_OK, AT_EACCESS) == 0;
    note_cause(shown, S_ISDIR(found.st_mode) ? EISDIR : folder_writable ? EPERM : errno);
    fail("can't open %s\n", shown.c_str());
  }
}

// A name that could not be deleted: it is written only when it is a
// regular file of our own, reached without following a link. Another
// user's file (in a sticky folder such as /tmp) would otherwise hold our
// audio where its owner can read it. O_NONBLOCK keeps a FIFO from holding
// the run up; it changes nothing for a regular file.
static int open_undeletable(const output_folder& folder, const std::string& name) {
  const int fd =
      openat(folder.fd, name.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  struct stat opened;
  const bool ours = fd >= 0 && fstat(fd, &opened) == 0 && S_ISREG(opened.st_mode) &&
                    opened.st_uid == geteuid();
  if (fd >= 0 && !ours) close(fd);
  return ours ? fd : -1;
}

[[noreturn]] static void refuse_existing(const std::string& shown) {
  fail("won't replace existing output %s\n", shown.c_str());
}

// A new file at `name`, never one that is there; held for removal with
// `held_slot`.
static int create_new(const output_folder& folder, const std::string& name, int* held_slot) {
  if (held_slot != nullptr) return open_temporary(folder.fd, name, *held_slot);
  return openat(folder.fd, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                0666);
}

int create_output(const output_folder& folder, const std::string& name,
                  const std::string& shown, const struct stat& input, bool keep_existing,
                  int* held_slot) {
  refuse_input_as_output(folder, name, shown, input);
  if (held_slot != nullptr) *held_slot = -1;
  // unlinkat without AT_REMOVEDIR: a folder of that name is never deleted.
  bool existing = false;
  int fd, cause;
  if (keep_existing) {
    fd = create_new(folder, name, held_slot);
    if (fd < 0 && errno == EEXIST) refuse_existing(shown);
    cause = errno;
  } else if (unlinkat(folder.fd, name.c_str(), 0) == 0 || errno == ENOENT) {
    fd = create_new(folder, name, held_slot);
    cause = errno;
  } else {
    // The delete's reason is the cause: the name may not even exist.
    cause = errno;
    fd = open_undeletable(folder, name);
    existing = true;
  }
  if (fd < 0) {
    note_cause(shown, cause);
    fail("can't open %s\n", shown.c_str());
  }
  // Whatever happened to the name since the check above, the file opened
  // must not be the input.
  struct stat opened;
  if (fstat(fd, &opened) != 0) {
    note_cause(shown, errno);
    fail("can't open %s\n", shown.c_str());
  }
  if (same_file(opened, input)) fail("won't overwrite the input file %s\n", shown.c_str());
  if (existing && ftruncate(fd, 0) != 0) {
    note_cause(shown, errno);
    fail("can't open %s\n", shown.c_str());
  }
  remember_made(fd);
  return fd;
}

// Six characters that nobody can guess, for a temporary name.
static bool random_suffix(std::string& suffix) {
  static const char LETTERS[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  unsigned char bytes[6];
  if (getrandom(bytes, sizeof bytes, 0) != static_cast<ssize_t>(sizeof bytes)) return false;
  suffix.clear();
  for (unsigned char b : bytes) suffix += LETTERS[b % (sizeof LETTERS - 1)];
  return true;
}

bool create_temporary(const output_folder& folder, const std::string& final_name,
                      const struct stat* input, temporary_file& made) {
  // ".NAME.XXXXXX" must fit a name of the file system: a long NAME is cut.
  const std::size_t room = NAME_MAX - 8;
  const std::string stem =
      "." + (final_name.size() > room ? final_name.substr(0, room) : final_name) + ".";
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string suffix;
    if (!random_suffix(suffix)) return false;
    made.name = stem + suffix;
    made.fd = open_temporary(folder.fd, made.name, made.slot);
    if (made.fd >= 0) break;
    if (errno != EEXIST) return false;
  }
  if (made.fd < 0) return false;
  struct stat opened;
  if (input != nullptr &&
      (fstat(made.fd, &opened) != 0 || same_file(opened, *input))) {
    close(made.fd);
    drop_temporary(made.slot);
    return false;
  }
  remember_made(made.fd);
  return true;
}

int create_temporary_output(const output_folder& folder, const std::string& name,
                            const std::string& shown, const struct stat& input,
                            temporary_file& made) {
  check_output_name(folder, name, shown, input, true);
  if (!create_temporary(folder, name, &input, made)) {
    note_cause(shown, errno);
    fail("can't open %s\n", shown.c_str());
  }
  return made.fd;
}

void put_output_in_place(const temporary_file& made, const std::string& name,
                         const std::string& shown, bool keep_existing) {
  if (put_temporary_in_place(made.slot, name, !keep_existing)) return;
  if (keep_existing && errno == EEXIST) refuse_existing(shown);
  fail_write();
}

void make_folders(const std::string& folder) {
  std::size_t end = 0;
  do {
    end = folder.find('/', end + 1);
    const std::string part = folder.substr(0, end);
    struct stat found;
    if (mkdir(part.c_str(), 0777) != 0 &&
        !(errno == EEXIST && stat(part.c_str(), &found) == 0 && S_ISDIR(found.st_mode))) {
      note_cause(part, errno == EEXIST ? ENOTDIR : errno);
      fail("can't make folder %s\n", folder.c_str());
    }
  } while (end != std::string::npos);
}

bool check_folders(const std::string& folder) {
  std::size_t end = 0;
  do {
    end = folder.find('/', end + 1);
    const std::string part = folder.substr(0, end);
    struct stat found;
    if (stat(part.c_str(), &found) != 0) {
      if (errno == ENOENT) return false;
      note_cause(part, errno);
      fail("can't make folder %s\n", folder.c_str());
    }
    if (!S_ISDIR(found.st_mode)) {
      note_cause(part, ENOTDIR);
      fail("can't make folder %s\n", folder.c_str());
    }
  } while (end != std::string::npos);
  return true;
}
