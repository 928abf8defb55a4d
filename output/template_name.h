// Output names made from a template (--template): fields of the track
// (%n number, %t title, %p performer, %a album, %A album performer, %y
// date, %g genre, %d disc number, %% a percent sign), each made safe to
// stand in a file name, and `/` in the template itself for folders.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "output/naming.h"
#include "output/output_file.h"

// What a track says of itself; empty fields take their fallbacks.
struct name_fields {
  std::uint64_t number = 0;  // 0: a hidden track
  std::string title, performer, album, album_performer, date, genre, disc;
};

// The longest name a template may give one file or folder, in bytes: a
// temporary ".NAME.XXXXXX" must still fit in the file system's 255.
constexpr std::size_t MAX_TEMPLATE_PART_BYTES = 247;

// Empty, or why `pattern` is not a template: an unknown field, a `%` at
// its end, or a folder part that is empty, "." or "..", or a leading `/`.
std::string check_template(const std::string& pattern);

// A field's value as it may stand in a name: `/` becomes `-`; NUL, other
// control characters (C0, DEL, C1) and a leading `.` become `_`; what is
// longer than 200 bytes is cut at a character's edge.
std::string safe_field(const std::string& value);

// The name `pattern` gives the track `fields`, with ".raw", ".wav" or
// ".flac" added; a path relative to the output folder. `pattern` must
// have passed check_template.
std::string template_name(const std::string& pattern, const name_fields& fields,
                          output_form form);

// `path` (a templated name) with each of its parts made a name that every
// common file system and share accepts (--portable-names): `:*?"<>|\` and
// control characters become `_`, a name longer than
// MAX_TEMPLATE_PART_BYTES is cut at a character's edge (a file's
// extension kept), a dot or blank that would end a name becomes `_`, and a
// reserved device name (CON, PRN, AUX, NUL, COM1 to COM9, LPT1 to LPT9, in
// any case, with or without an extension) gets a `_` after it.
std::string portable_path(const std::string& path);

// The first part of `path` (a templated name) longer than
// MAX_TEMPLATE_PART_BYTES, or empty when none is.
std::string long_part(const std::string& path);

// A template's folder, held open while a file in it is made: closed when
// the last holder lets it go, so that a run holds only the folders of the
// files it is making, however many folders its names lead into.
using held_folder = std::shared_ptr<const output_folder>;

// The folder `relative` (parts joined by `/`) under `root`, made where
// missing when `make` is set, and entered part by part through the handle
// of the folder above it, never by path and never through a link; each
// handle above is closed once the one below is open. On a dry run (`make`
// false) a part that does not exist yet is held by a stand-in, a copy of
// the handle above, so that the dry run holds the descriptors the real
// run would; `exists` is false then. Ends the run with "can't make folder
// SHOWN", its cause noted, when a part cannot be made or entered (too many
// open files among the reasons); `shown` is `relative` as name lines show
// it, ending with it.
held_folder template_folder(const output_folder& root, const std::string& relative, bool make,
                            const std::string& shown, bool& exists);
