#include "output/template_name.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "sheet/sheet_tags.h"
#include "base/cause.h"
#include "base/failure.h"
#include "sheet/utf8.h"

namespace {

constexpr std::size_t MOST_FIELD_BYTES = 200;

std::string two_digits(std::uint64_t number) {
  char text[24];
  std::snprintf(text, sizeof text, "%02llu", static_cast<unsigned long long>(number));
  return text;
}

// `value` cut to at most `most` bytes, never inside a UTF-8 sequence.
std::string cut_at_character(const std::string& value, std::size_t most) {
  if (value.size() <= most) return value;
  // value[end] is the first byte left out. If a two-byte character fills bytes 199 and 200 and the
  // limit is 200, byte 200 is a continuation, so the cut moves back to 199 and drops the character
  // whole.
  std::size_t end = most;
  while (end > 0 && utf8_continuation(static_cast<unsigned char>(value[end]))) --end;
  return value.substr(0, end);
}

// A field's safe value, or its fallback when it has none.
std::string field_or(const std::string& value, const std::string& fallback) {
  const std::string safe = safe_field(value);
  return safe.empty() ? fallback : safe;
}

std::string field_value(char field, const name_fields& f) {
  const std::string number = two_digits(f.number);
  switch (field) {
    case 'n': return number;
    case 't': return field_or(f.title, f.number == 0 ? HIDDEN_TRACK_TITLE : "Track " + number);
    case 'p': return field_or(f.performer, "Unknown Artist");
    case 'a': return field_or(f.album, "Unknown Album");
    case 'A': return field_or(f.album_performer, "Unknown Artist");
    case 'y': return field_or(f.date, "Unknown Date");
    case 'g': return field_or(f.genre, "Unknown Genre");
    case 'd': return field_or(f.disc, "1");
    case '%': return "%";
  }
  return "";
}

}  // namespace

std::string check_template(const std::string& pattern) {
  const std::string fields = "ntpaAygd%";
  // The character after a % is skipped once checked, so "%%n" is a percent sign and a plain n.
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i] != '%') continue;
    if (i + 1 == pattern.size()) return "a % at its end";
    if (fields.find(pattern[i + 1]) == std::string::npos)
      return std::string("an unknown field %") + pattern[i + 1];
    ++i;
  }
  if (!pattern.empty() && pattern[0] == '/') return "a / at its start";
  // The bound includes the size itself so that a trailing slash gets one more round and is refused
  // as an empty part, as is an empty pattern. Checking the pattern's own slashes is enough to find
  // the folders, because safe_field takes them out of values.
  for (std::size_t start = 0; start <= pattern.size();) {
    std::size_t end = pattern.find('/', start);
    if (end == std::string::npos) end = pattern.size();
    const std::string part = pattern.substr(start, end - start);
    if (part.empty() || part == "." || part == "..")
      return "an empty, \".\" or \"..\" part";
    start = end + 1;
  }
  return "";
}

std::string safe_field(const std::string& value) {
  std::string out;
  for (std::size_t i = 0; i < value.size(); ++i) {
    const unsigned char byte = static_cast<unsigned char>(value[i]);
    if (byte == '/') {
      out += '-';
    } else if (byte < 0x20 || byte == 0x7F) {
      out += '_';
    } else if (c1_control_at(value, i)) {
      out += '_';  // a C1 control character, U+0080 to U+009F
      ++i;
    } else {
      out += value[i];
    }
  }
  // A value of ".." becomes "_.", so a field standing alone cannot name the current or parent
  // folder. The cut comes last and still holds, as no replacement is longer than what it replaces.
  if (!out.empty() && out[0] == '.') out[0] = '_';
  return cut_at_character(out, MOST_FIELD_BYTES);
}

std::string template_name(const std::string& pattern, const name_fields& fields,
                          output_form form) {
  std::string name;
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i] == '%' && i + 1 < pattern.size())
      name += field_value(pattern[++i], fields);
    else
      name += pattern[i];
  }
  return name + kind_of(form).template_suffix;
}

namespace {

bool reserved_device(std::string stem) {
  for (char& c : stem)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  for (const char* name : {"CON", "PRN", "AUX", "NUL"})
    if (stem == name) return true;
  return stem.size() == 4 && (stem.compare(0, 3, "COM") == 0 || stem.compare(0, 3, "LPT") == 0) &&
         stem[3] >= '1' && stem[3] <= '9';
}

// One part of a path, folder or file (`last`), made portable.
std::string portable_part(const std::string& part, bool last) {
  std::string name;
  for (std::size_t i = 0; i < part.size(); ++i) {
    const unsigned char byte = static_cast<unsigned char>(part[i]);
    if (std::string(":*?\"<>|\\").find(part[i]) != std::string::npos || byte < 0x20 ||
        byte == 0x7F) {
      name += '_';
    } else if (c1_control_at(part, i)) {
      name += '_';
      ++i;
    } else {
      name += part[i];
    }
  }
  const std::size_t dot = last ? name.rfind('.') : std::string::npos;
  const std::string extension = dot == std::string::npos ? "" : name.substr(dot);
  if (name.size() > MAX_TEMPLATE_PART_BYTES)
    name = cut_at_character(name.substr(0, name.size() - extension.size()),
                            MAX_TEMPLATE_PART_BYTES - extension.size()) + extension;
  // Windows drops a last dot or blank, so that two names could meet.
  std::string stem = name.substr(0, name.size() - extension.size());
  for (std::size_t end = stem.size(); end > 0 && (stem[end - 1] == '.' || stem[end - 1] == ' '); --end)
    stem[end - 1] = '_';
  const std::size_t first_dot = stem.find('.');
  if (reserved_device(stem.substr(0, first_dot)))
    stem.insert(first_dot == std::string::npos ? stem.size() : first_dot, "_");
  return stem + extension;
}

}  // namespace

std::string portable_path(const std::string& path) {
  std::string portable;
  for (std::size_t start = 0; start <= path.size();) {
    std::size_t end = path.find('/', start);
    const bool last = end == std::string::npos;
    if (last) end = path.size();
    portable += portable_part(path.substr(start, end - start), last) + (last ? "" : "/");
    start = end + 1;
  }
  return portable;
}

std::string long_part(const std::string& path) {
  for (std::size_t start = 0; start <= path.size();) {
    std::size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    if (end - start > MAX_TEMPLATE_PART_BYTES) return path.substr(start, end - start);
    start = end + 1;
  }
  return "";
}

namespace {

held_folder hold(int fd, const struct stat& identity) {
  return held_folder(new output_folder{fd, identity}, [](const output_folder* folder) {
    close(folder->fd);
    delete folder;
  });
}

// Ends the run for the part `part` of the folder `shown`, in the folder
// open as `above`, that could not be made or entered for `error`.
[[noreturn]] void refuse_folder(const std::string& shown, int above, const std::string& part,
                                const std::string& part_shown, int error) {
  struct stat found;
  if ((error == ENOTDIR || error == ELOOP) &&
      fstatat(above, part.c_str(), &found, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(found.st_mode))
    note_cause_text(part_shown + ": a symbolic link, which is not followed");
  else
    note_cause(part_shown, error);
  fail("can't make folder %s\n", shown.c_str());
}

}  // namespace

held_folder template_folder(const output_folder& root, const std::string& relative, bool make,
                            const std::string& shown, bool& exists) {
  exists = true;
  int above = root.fd;
  int own = -1;  // the handle above when it is ours to close
  struct stat identity = {};
  for (std::size_t start = 0; start <= relative.size();) {
    std::size_t end = relative.find('/', start);
    if (end == std::string::npos) end = relative.size();
    const std::string part = relative.substr(start, end - start);
    // The folders down to this one, as `shown` names them.
    const std::string part_shown = shown.substr(0, shown.size() - (relative.size() - end));
    int entered = -1;
    if (exists && make && mkdirat(above, part.c_str(), 0777) != 0 && errno != EEXIST) {
      const int error = errno;
      refuse_folder(shown, above, part, part_shown, error);
    }
    if (exists) {
      entered = openat(above, part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      exists = entered >= 0 || make || errno != ENOENT;
    }
    if (!exists) entered = fcntl(above, F_DUPFD_CLOEXEC, 0);
    int error = errno;
    if (entered >= 0 && exists && fstat(entered, &identity) != 0) {
      error = errno;
      close(entered);
      entered = -1;
    }
    if (entered < 0) refuse_folder(shown, above, part, part_shown, error);
    if (own >= 0) close(own);
    above = own = entered;
    start = end + 1;
  }
  return hold(own, identity);
}
