#include "output/album_gain.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "base/cause.h"
#include "base/failure.h"
#include "output/output_file.h"

void add_album_gain(const output_kind& kind, const run_names& names,
                    const std::vector<std::uint64_t>& numbers, const replaygain_figures& figures) {
  const std::vector<analysis_tag> fields = replaygain_tags(figures, true);
  for (const std::uint64_t number : numbers) {
    const output_place place = place_of(names, number, false);
    const int fd = place.folder == nullptr ? -1
                   : openat(place.folder->fd, place.name.c_str(),
                            O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    const int open_error = place.folder == nullptr ? ENOENT : errno;
    struct stat found;
    bool added = fd >= 0 && fstat(fd, &found) == 0;
    if (added && (!S_ISREG(found.st_mode) || !is_made_file(found))) {
      close(fd);
      note_cause_text(place.shown + ": another file stands where this run made it");
      fail("can't add the album's ReplayGain tags to %s\n", place.shown.c_str());
    }
    errno = 0;
    added = added && kind.rewrite_tags(fd, fields);
    const int error = fd < 0 ? open_error : errno;
    if (fd >= 0 && close(fd) != 0 && added) added = false;
    if (added) continue;
    // A rewrite refused without a system error: the file is no longer one
    // of its kind as this run wrote it, or has no room for the tags.
    if (error == 0) note_cause_text(place.shown + ": not the file this run made, or no room for its tags");
    else note_cause(place.shown, error);
    fail("can't add the album's ReplayGain tags to %s\n", place.shown.c_str());
  }
}
