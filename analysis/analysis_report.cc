#include "analysis/analysis_report.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "analysis/checksum_analysis.h"

namespace {

// The checksums, with the CRC-32 written into a FLAC file's tags as
// ANALYSED_CRC32, so that the tests see the tags written after the audio.
class tagged_checksums : public checksum_analysis {
 public:
  explicit tagged_checksums(bool first_track) : checksum_analysis(first_track) {}
  std::unique_ptr<track_analysis> piece() const override {
    return std::make_unique<tagged_checksums>(first_track());
  }
  std::vector<analysis_tag> tags() const override {
    char hex[9];
    std::snprintf(hex, sizeof hex, "%08x", crc32());
    return {{"ANALYSED_CRC32", hex}};
  }
};

std::unique_ptr<track_analysis> make_tagged_checksums(const track_place& place) {
  return std::make_unique<tagged_checksums>(place.first_track);
}

void report(const char* path, const std::string& shown, const file_analyses& done) {
  // Files finish on the encoders' threads too.
  static std::mutex lock;
  const std::lock_guard<std::mutex> locked(lock);
  auto sums = static_cast<const checksum_analysis&>(*done.each.front());
  const std::uint32_t within1 = sums.ar1(), within2 = sums.ar2();
  track_place last;
  last.last_track = true;
  sums.finish(last);
  std::FILE* out = std::fopen(path, "a");
  if (out == nullptr) return;
  // A line of the hook's own, no message of the tool's.
  std::fprintf(out, "%s\t%08x\t%08x\t%08x\t%08x\t%08x", shown.c_str(), sums.crc32(), within1,
               within2, sums.ar1(), sums.ar2());
  std::fputc('\n', out);
  std::fclose(out);
}

}  // namespace

analysis_settings reported_analyses(bool big_endian) {
  analysis_settings settings;
  const char* path = std::getenv("MUTECUT_ANALYSIS_REPORT");
  if (path == nullptr || *path == '\0') return settings;
  settings.makers.push_back(make_tagged_checksums);
  settings.big_endian = big_endian;
  const std::string where = path;
  settings.on_finished = [where](const std::string& shown, const file_analyses& done) {
    report(where.c_str(), shown, done);
  };
  return settings;
}
