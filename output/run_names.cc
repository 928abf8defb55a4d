#include "output/run_names.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "sheet/cue_sheet.h"
#include "output/naming.h"
#include "output/template_name.h"
#include "base/cause.h"
#include "base/failure.h"

namespace {

name_fields fields_of(const run_names& names, std::uint64_t number);
std::string templated_path(const run_names& names, std::uint64_t number);
std::vector<std::uint64_t> named_numbers(const run_names& names);
void refuse_existing_outputs(const run_names& names);

}  // namespace

// `name` in the output folder as name lines show it: behind --dir, or
// behind OUTFILE's folder file.
std::string shown_path(const run_names& names, const std::string& name) {
  if (names.dir.empty() && names.templated) return name;
  if (names.dir.empty()) {
    const std::size_t slash = names.base.rfind('/');
    return slash == std::string::npos ? name : names.base.substr(0, slash + 1) + name;
  }
  return names.dir.back() == '/' ? names.dir + name : names.dir + "/" + name;
}

std::string output_path(const run_names& names, std::uint64_t number) {
  if (names.templated) return shown_path(names, names.base);
  return shown_path(names, output_name(name_part(names.base), number, names.kind));
}

namespace {

// --template: the fields of file `number`, for its name: the same that
// tag it, so that a name and its tags never tell two stories.
name_fields fields_of(const run_names& names, std::uint64_t number) {
  const flac_tags tags = names.tags(number, 0);
  name_fields fields;
  fields.number = number;
  fields.title = tags.title;
  fields.performer = tags.artist;
  fields.album = tags.album;
  // The album's performer: the disc's, else the artist the disc gives
  // every track (an image's ARTIST), never one track's own.
  fields.album_performer =
      !tags.album_artist.empty() ? tags.album_artist : names.tags(0, 0).artist;
  fields.date = tags.date;
  fields.genre = tags.genre;
  for (const auto& [key, value] : tags.more)
    if (key == "DISCNUMBER" && fields.disc.empty()) fields.disc = value;
  return fields;
}

// A template's name of file `number`, relative to the output folder.
std::string templated_path(const run_names& names, std::uint64_t number) {
  const std::string path = template_name(names.base, fields_of(names, number), names.kind);
  return names.portable_names ? portable_path(path) : path;
}

}  // namespace

output_place place_of(const run_names& names, std::uint64_t number, bool make) {
  output_place place;
  if (!names.templated) {
    place.folder = names.folder;
    place.name = output_name(names.base_in_folder, number, names.kind);
    place.shown = output_path(names, number);
    return place;
  }
  const std::string path = templated_path(names, number);
  place.shown = shown_path(names, path);
  place.name = name_part(path);
  const std::size_t slash = path.rfind('/');
  if (names.folder == nullptr) return place;
  if (slash == std::string::npos) {
    place.folder = names.folder;
    return place;
  }
  // Its folder is held only while the place is: a run holds the folders of
  // the files it is making, not of every file it has made.
  const std::string relative = path.substr(0, slash);
  const std::string shown = shown_path(names, relative);
  bool exists = true;
  place.held = template_folder(*names.folder, relative, make, shown, exists);
  place.folder = exists ? place.held.get() : nullptr;
  const output_folder* root = names.folder;
  place.reopen = [root, relative, shown] {
    bool made = true;
    return template_folder(*root, relative, true, shown, made);
  };
  return place;
}

file_namer namer_of(const run_names& names) {
  return [&names](std::uint64_t number, bool make) { return place_of(names, number, make); };
}

namespace {

// The numbers a templated run may name: the sheet's audio tracks and a
// hidden track; in a silence run, the first 999.
std::vector<std::uint64_t> named_numbers(const run_names& names) {
  std::vector<std::uint64_t> numbers;
  if (!names.cut_at_sheet) {
    for (std::uint64_t n = 1; n <= 999; ++n) numbers.push_back(n);
    return numbers;
  }
  numbers.push_back(0);
  for (const cue_input_track& track : names.sheet->tracks)
    if (!track.data) numbers.push_back(static_cast<std::uint64_t>(track.number));
  return numbers;
}

}  // namespace

// Whether `name`, in the output folder, is one of this run's track files.
bool names_an_output(const run_names& names, const std::string& name) {
  if (!names.templated) return is_output_name(name, names.base_in_folder, names.kind);
  for (const std::uint64_t number : named_numbers(names))
    if (templated_path(names, number) == name) return true;
  return false;
}

// --template: before any file, every name must fit the file system and
// be the only one of its kind. A silence run's names differ only if the
// template's do by number; that is all that is known before its end.
void check_templated_names(const run_names& names, const std::vector<std::uint64_t>& known) {
  std::vector<std::uint64_t> numbers;
  if (!names.cut_at_sheet) numbers = {1, 2};
  for (const std::uint64_t number : known) numbers.push_back(number);
  std::vector<std::string> paths;
  for (const std::uint64_t number : numbers) {
    const std::string path = templated_path(names, number);
    if (!long_part(path).empty()) fail("file name too long: %s\n", shown_path(names, path).c_str());
    if (std::find(paths.begin(), paths.end(), path) != paths.end())
      fail("two files would be named %s\n", shown_path(names, path).c_str());
    paths.push_back(path);
  }
  if (!names.no_clobber || names.folder == nullptr) return;
  for (const std::uint64_t number : named_numbers(names)) {
    const output_place place = place_of(names, number, false);
    struct stat found;
    if (place.folder != nullptr &&
        fstatat(place.folder->fd, place.name.c_str(), &found, AT_SYMLINK_NOFOLLOW) == 0)
      fail("won't replace existing output %s\n", place.shown.c_str());
  }
}

namespace {

// --no-clobber: any file of an output name of this run, whatever its
// number, is refused before the first file, so that no earlier run's
// files stand beside this run's.
void refuse_existing_outputs(const run_names& names) {
  DIR* listing = fdopendir(dup(names.folder->fd));
  if (listing == nullptr) {
    note_cause(output_path(names, 1), errno);
    fail("can't open %s\n", output_path(names, 1).c_str());
  }
  // The lowest number is named, whatever order the folder lists them in.
  std::string first;
  while (const dirent* entry = readdir(listing)) {
    const std::string name = entry->d_name;
    if (is_output_name(name, names.base_in_folder, names.kind) &&
        (first.empty() || name.size() < first.size() ||
         (name.size() == first.size() && name < first)))
      first = name;
  }
  closedir(listing);
  if (!first.empty())
    fail("won't replace existing output %s\n", shown_path(names, first).c_str());
}

}  // namespace

// --no-clobber: a hidden track's file, number 0, is no name of a silence
// run's, and is known only once the cutter has looked at the audio before
// track 1.
void refuse_existing_hidden_track(const run_names& names, std::uint64_t first_number) {
  if (!names.no_clobber || names.templated || names.folder == nullptr || first_number != 0)
    return;
  const output_place place = place_of(names, 0, false);
  struct stat found;
  if (fstatat(names.folder->fd, place.name.c_str(), &found, AT_SYMLINK_NOFOLLOW) == 0)
    fail("won't replace existing output %s\n", place.shown.c_str());
}

// Makes the --dir folder (a dry run only checks that it could be made) and
// opens the folder the outputs go to. A folder part of OUTFILE is not made:
// a missing one fails as the first output would.
void open_output_folder(run_names& names, output_folder& folder, bool dry_run) {
  names.base_in_folder = name_part(names.base);
  // A template's folders lie under the output folder, the current one
  // without --dir.
  std::string path = names.templated ? "." : folder_part(names.base);
  if (!names.dir.empty()) {
    path = names.dir;
    if (dry_run) {
      if (!check_folders(path)) return;
    } else {
      make_folders(path);
    }
  }
  if (!open_folder(path, folder)) {
    note_cause(output_path(names, 1), errno);
    fail("can't open %s\n", output_path(names, 1).c_str());
  }
  names.folder = &folder;
  if (names.no_clobber && !names.templated) refuse_existing_outputs(names);
}

// Gives `visit` each track file the run may write that a file stands at
// now, or could stand at: a sheet's tracks (the hidden track's too) or a
// template's names, in each folder that exists; in a silence run with
// numbered names, the files of the output folder named like an output,
// whatever their number. A folder still to be made holds none. One place
// at a time: a template's folders are held only while their place is
// visited, as the run holds them.
void visit_planned_tracks(const run_names& names, const std::vector<std::uint64_t>& known,
                          const std::function<void(const output_place&)>& visit) {
  if (names.folder == nullptr) return;
  if (names.cut_at_sheet || names.templated) {
    const std::vector<std::uint64_t> numbers = names.cut_at_sheet ? known : named_numbers(names);
    for (const std::uint64_t number : numbers) {
      const output_place place = place_of(names, number, false);
      if (place.folder != nullptr) visit(place);
    }
    return;
  }
  DIR* listing = fdopendir(dup(names.folder->fd));
  if (listing == nullptr) {
    note_cause(output_path(names, 1), errno);
    fail("can't open %s\n", output_path(names, 1).c_str());
  }
  while (const dirent* entry = readdir(listing))
    if (is_output_name(entry->d_name, names.base_in_folder, names.kind))
      visit({names.folder, entry->d_name, shown_path(names, entry->d_name), {}, {}});
  closedir(listing);
}

// Whether the cue sheet would be written at the name of a silence run's
// numbered track file, whatever the number.
bool names_a_numbered_track(const run_names& names, const output_folder& folder,
                            const std::string& name) {
  return names.folder != nullptr && !names.templated && !names.cut_at_sheet &&
         same_file(folder.identity, names.folder->identity) &&
         is_output_name(name, names.base_in_folder, names.kind);
}

[[noreturn]] void refuse_sheet_as_output(const std::string& sheet) {
  fail("won't cut at the cue sheet %s: it is the input or an output\n", sheet.c_str());
}

// Every file the run reads is told apart from every file it writes before
// the first file is made, by what the names lead to (device and inode,
// through links) across every folder, and the cue sheet from the tracks by
// folder and name: a file written over one that is read would be lost, or
// read after it is changed. (The plain command line checks each output as
// it makes it, and does not call this.)
void refuse_reads_as_writes(const run_names& names, const std::vector<std::uint64_t>& known,
                            const std::vector<file_read>& reads, const sheet_place* cue_sheet) {
  const bool cue = cue_sheet != nullptr;
  bool cue_clash = cue && names_a_numbered_track(names, *cue_sheet->folder, cue_sheet->name);
  visit_planned_tracks(names, known, [&](const output_place& place) {
    // The cue sheet and a track: compared by the folder and the name.
    if (cue && same_file(place.folder->identity, cue_sheet->folder->identity) &&
        place.name == cue_sheet->name)
      cue_clash = true;
    struct stat found;
    if (fstatat(place.folder->fd, place.name.c_str(), &found, 0) != 0) return;
    for (const file_read& file : reads) {
      if (!same_file(found, file.identity)) continue;
      if (file.kind == file_read::sheet) refuse_sheet_as_output(file.shown);
      if (file.kind == file_read::picture)
        fail("won't write %s over the picture %s\n", place.shown.c_str(), file.shown.c_str());
      if (file.kind == file_read::log)
        fail("won't write %s over the log %s\n", place.shown.c_str(), file.shown.c_str());
      if (file.kind == file_read::database)
        fail("won't write %s over the database %s\n", place.shown.c_str(), file.shown.c_str());
      fail("won't overwrite the input file %s\n", place.shown.c_str());
    }
  });
  if (!cue) return;
  struct stat found;
  if (fstatat(cue_sheet->folder->fd, cue_sheet->name.c_str(), &found, 0) == 0)
    for (const file_read& file : reads) cue_clash |= same_file(found, file.identity);
  if (cue_clash) fail("won't write the cue sheet over %s\n", cue_sheet->path.c_str());
}

void open_written_place(const sheet_place& place, output_folder& folder,
                        const std::vector<file_read>& reads, const run_names& names,
                        const std::vector<const sheet_place*>& written,
                        const std::vector<std::uint64_t>& numbers, const char* what) {
  const std::string& path = place.path;
  const bool opened = open_folder(folder_part(path), folder);
  const int open_error = errno;
  struct stat existing;
  const bool exists = opened && fstatat(folder.fd, place.name.c_str(), &existing, 0) == 0;
  int cause = !opened ? open_error : 0;
  if (opened && (place.name.empty() || (exists && S_ISDIR(existing.st_mode)))) cause = EISDIR;
  else if (opened && exists && !replaceable(folder, existing)) cause = EPERM;
  if (cause != 0) {
    note_cause(opened ? path : place.folder_shown, cause);
    fail("can't write the %s %s\n", what, path.c_str());
  }
  if (!regular_or_none(folder, place.name)) {
    // "which a sheet never replaces", "which a report never replaces"
    const char* noun = std::strrchr(what, ' ') != nullptr ? std::strrchr(what, ' ') + 1 : what;
    note_cause_text(path + ": not a regular file, which a " + noun + " never replaces");
    fail("can't write the %s %s\n", what, path.c_str());
  }
  const auto in_folder_of = [&](const output_folder& other) {
    return other.fd >= 0 && same_file(other.identity, folder.identity);
  };
  bool is_read = false;
  if (exists)
    for (const file_read& file : reads) is_read |= same_file(existing, file.identity);
  bool is_written = names.folder != nullptr && in_folder_of(*names.folder) &&
                    names_an_output(names, place.name);
  for (const sheet_place* other : written)
    is_written |= in_folder_of(*other->folder) && other->name == place.name;
  // Each track whose file is known now (a sheet's, the hidden track's, in
  // a template's folder that exists): by its folder and name.
  for (const std::uint64_t number : numbers) {
    const output_place track = place_of(names, number, false);
    is_written |= track.folder != nullptr && in_folder_of(*track.folder) && track.name == place.name;
  }
  if (is_read || is_written) fail("won't write the %s over %s\n", what, path.c_str());
}

void open_files_cue_place(const sheet_place& place, output_folder& folder,
                          const std::vector<file_read>& reads, const run_names& names,
                          const sheet_place* cue_sheet, const std::vector<std::uint64_t>& numbers) {
  std::vector<const sheet_place*> written;
  if (cue_sheet != nullptr) written.push_back(cue_sheet);
  open_written_place(place, folder, reads, names, written, numbers, "cue sheet");
  for (const std::uint64_t number : numbers) {
    const output_place track = place_of(names, number, false);
    if (!fits_cue_sheet(track.shown)) fail("can't name %s in a cue sheet\n", track.shown.c_str());
  }
}
