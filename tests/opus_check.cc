#include "tests/opus_check.h"

#include "tests/harness.h"

namespace test {

bool have_opus_tools() {
  return run_shell("command -v ffprobe >/dev/null && command -v ffmpeg >/dev/null") == 0;
}

opus_report probe_opus(const std::string& path) {
  opus_report report;
  const std::string quoted = "'" + path + "'";
  run_shell("ffprobe -v error -show_entries stream=codec_name,sample_rate,channels:stream_tags "
            "-of default=nw=1 " + quoted,
            &report.streams);
  std::string bytes;
  if (run_shell("ffmpeg -v error -i " + quoted + " -map 0:a -f s16le - 2>/dev/null | wc -c",
                &bytes) == 0 &&
      !bytes.empty() && bytes != "0\n")
    report.decoded = std::stoll(bytes) / 4;
  if (run_shell("command -v opusinfo >/dev/null") == 0)
    run_shell("opusinfo " + quoted + " 2>&1 | grep -iE 'warning|error|corrupt|hole'",
              &report.opusinfo_warnings);
  return report;
}

bool same_length(std::int64_t decoded, std::uint64_t samples) {
  const std::int64_t wanted = static_cast<std::int64_t>(samples * 48000 / 44100);
  return decoded >= wanted - 48 && decoded <= wanted + 48;
}

}  // namespace test
