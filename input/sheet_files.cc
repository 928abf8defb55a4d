#include "input/sheet_files.h"

#include <cerrno>
#include <cstdio>

#include "output/output_file.h"
#include "base/cause.h"
#include "base/failure.h"

namespace {

// The same name with each of the extensions an image is kept under in
// place of its own, those that exist. A name that is all extension
// (".wav") has no stem to put another after.
std::vector<std::string> stand_ins(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  const std::size_t dot = path.rfind('.');
  const std::size_t stem_end =
      dot != std::string::npos && dot > 0 && (slash == std::string::npos || dot > slash + 1)
          ? dot
          : path.size();
  std::vector<std::string> found;
  for (const char* extension : {".flac", ".wv", ".wav"}) {
    const std::string candidate = path.substr(0, stem_end) + extension;
    struct stat info;
    if (candidate != path && stat(candidate.c_str(), &info) == 0) found.push_back(candidate);
  }
  return found;
}

[[noreturn]] void refuse_missing(const std::string& path, const std::string& sheet_path,
                                 std::size_t line) {
  fail("can't open %s (cue sheet %s line %s)\n", path.c_str(), sheet_path.c_str(),
       std::to_string(line).c_str());
}

// The file one FILE line leads to, with what stat says of it.
sheet_file find_one(const cue_input_file& named, const std::string& sheet_path) {
  sheet_file file;
  file.line = named.line;
  file.path = path_beside_sheet(sheet_path, named.name);
  if (stat(file.path.c_str(), &file.info) != 0) {
    const int error = errno;
    const std::vector<std::string> found = error == ENOENT ? stand_ins(file.path)
                                                           : std::vector<std::string>();
    if (found.size() != 1) {
      if (found.empty()) note_cause(file.path, error);
      else note_cause_text(found[0] + " and " + found[1] + " could each be it");
      refuse_missing(file.path, sheet_path, file.line);
    }
    std::fprintf(stderr, "cue sheet %s line %s names %s, which is not there: reading %s\n",
                 sheet_path.c_str(), std::to_string(file.line).c_str(), file.path.c_str(),
                 found[0].c_str());
    file.path = found[0];
    if (stat(file.path.c_str(), &file.info) != 0) {
      note_cause(file.path, errno);
      refuse_missing(file.path, sheet_path, file.line);
    }
  }
  if (!S_ISREG(file.info.st_mode))
    fail("won't read %s: not a regular file\n", file.path.c_str());
  return file;
}

}  // namespace

std::string path_beside_sheet(const std::string& sheet_path, const std::string& name) {
  if (!name.empty() && name[0] == '/') return name;
  const std::size_t slash = sheet_path.rfind('/');
  // A file named "-" is no standard input.
  if (slash == std::string::npos) return name == "-" ? "./-" : name;
  return sheet_path.substr(0, slash + 1) + name;
}

std::vector<sheet_file> find_sheet_files(const cue_input& sheet, const std::string& sheet_path,
                                         const struct stat& sheet_stat) {
  std::vector<sheet_file> files;
  for (const cue_input_file& named : sheet.files) {
    files.push_back(find_one(named, sheet_path));
    if (same_file(files.back().info, sheet_stat))
      fail("won't cut at the cue sheet %s: it is the input or an output\n", sheet_path.c_str());
  }
  return files;
}
