#include "app/proofs.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <string>

#include "analysis/accuraterip_db.h"
#include "analysis/checksums.h"
#include "base/cause.h"
#include "base/failure.h"
#include "listing/listing_sink.h"

namespace {

// The whole of a small file the run reads, or a failure naming `what`.
std::string read_small_file(const std::string& path, const char* what) {
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) {
    note_cause(path, errno);
    fail("can't read the %s %s\n", what, path.c_str());
  }
  std::string bytes;
  char buffer[65536];
  std::size_t got;
  while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0) {
    bytes.append(buffer, got);
    if (bytes.size() > (16u << 20)) break;
  }
  const bool failed = std::ferror(file) != 0 || bytes.size() > (16u << 20);
  std::fclose(file);
  if (failed) fail("can't read the %s %s\n", what, path.c_str());
  return bytes;
}

// The disc's tracks as the sheet that cuts the input places them.
std::vector<disc_track> disc_of_sheet(const cue_input& sheet) {
  std::vector<disc_track> disc;
  for (const cue_input_track& track : sheet.tracks)
    disc.push_back({track.number, track.start, track.pregap, track.data});
  return disc;
}

// The frame-450 sums of `responses`, sorted, for the offset search.
std::shared_ptr<const std::vector<std::uint32_t>> frame450_sums_of(
    const std::vector<accuraterip_response>& responses) {
  auto sums = std::make_shared<std::vector<std::uint32_t>>();
  for (const accuraterip_response& response : responses)
    for (const accuraterip_entry& entry : response.tracks) sums->push_back(entry.frame450);
  std::sort(sums->begin(), sums->end());
  return sums;
}

// A dBAR file given as such: its frame-450 sums, whatever disc its
// responses are for, so that the offset is searched for also when the disc
// is known only at the input's end. A file that can't be read or is no
// dBAR file ends the run now, before any file is made, as it would at
// that end.
std::shared_ptr<const std::vector<std::uint32_t>> frame450_sums_of_file(const std::string& path) {
  struct stat info;
  if (stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) return nullptr;
  std::vector<accuraterip_response> responses;
  const std::string fault = read_dbar_file(path, responses);
  if (!fault.empty()) fail("%s\n", fault.c_str());
  return frame450_sums_of(responses);
}

}  // namespace

std::string database_file(const run_settings& settings, bool cut_at_sheet,
                          const cue_input& sheet, std::uint64_t input_frames) {
  if (settings.accuraterip.empty()) return "";
  struct stat given;
  if (stat(settings.accuraterip.c_str(), &given) == 0 && !S_ISDIR(given.st_mode))
    return settings.accuraterip;
  accuraterip_disc disc;
  if (!cut_at_sheet || sheet.tracks.empty() || input_frames == UINT64_MAX ||
      !accuraterip_disc_of_id(accuraterip_id_of_sheet(disc_of_sheet(sheet), input_frames), disc))
    return "";
  return dbar_file_of(settings.accuraterip, disc);
}

proof_inputs read_proofs(const run_settings& settings, bool cut_at_sheet, const cue_input& sheet,
                         std::uint64_t input_frames) {
  proof_inputs proofs;
  if (!settings.check_log.empty()) {
    const std::string fault =
        read_ripper_log(read_small_file(settings.check_log, "log"), proofs.log);
    if (!fault.empty()) fail("the log %s %s\n", settings.check_log.c_str(), fault.c_str());
  }
  if (!settings.accuraterip.empty()) proofs.frame450_sums = frame450_sums_of_file(settings.accuraterip);
  if (!cut_at_sheet || sheet.tracks.empty()) return proofs;
  if (!settings.check_log.empty()) {
    std::vector<unsigned> numbers;
    for (const cue_input_track& track : sheet.tracks)
      if (!track.data) numbers.push_back(static_cast<unsigned>(track.number));
    check_log_tracks(proofs.log, settings.check_log, numbers);
  }
  if (!settings.accuraterip.empty() && input_frames != UINT64_MAX)
    proofs.frame450_sums = frame450_sums_of(load_accuraterip(
        settings.accuraterip, accuraterip_id_of_sheet(disc_of_sheet(sheet), input_frames)));
  return proofs;
}
