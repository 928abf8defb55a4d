// The table of output kinds: each row stands at its kind, and says what
// the run makes of that kind's files.
#include <gtest/gtest.h>

#include <vector>

#include "output/kind_sinks.h"
#include "output/output_kind.h"
#include "output/template_name.h"

namespace {

struct kind_case {
  output_form form;
  const char* templated;  // "%n" for track 7
  std::uint64_t bytes;    // of a file of 152 frames
  bool reads_wave_header, whole_or_nothing, never_empty, short_base;
};

TEST(OutputKinds, EachRowSaysWhatItsFilesAre) {
  const std::vector<kind_case> cases = {
      {output_form::raw, "07.raw", 357504, false, false, false, false},
      // As the dry run lists a WAV file of 150 frames and 2 added.
      {output_form::wav, "07.wav", 357548, true, false, false, true},
      {output_form::flac, "07.flac", SIZE_NOT_KNOWN, true, true, true, false},
      {output_form::mp3, "07.mp3", SIZE_NOT_KNOWN, true, true, true, false},
  };
  name_fields fields;
  fields.number = 7;
  for (const kind_case& c : cases) {
    const output_kind& kind = kind_of(c.form);
    const std::string what = c.templated;
    EXPECT_TRUE(kind.form == c.form) << what;
    EXPECT_EQ(template_name("%n", fields, c.form), c.templated);
    EXPECT_EQ(file_bytes(kind, 152), c.bytes) << what;
    EXPECT_EQ(kind.reads_wave_header, c.reads_wave_header) << what;
    EXPECT_EQ(kind.whole_or_nothing, c.whole_or_nothing) << what;
    EXPECT_EQ(kind.never_empty, c.never_empty) << what;
    EXPECT_EQ(kind.short_base, c.short_base) << what;
    EXPECT_NE(kind.make_sink, nullptr) << what;
  }
  EXPECT_EQ(kind_of(output_form::raw).make_sink, make_ring_files);
  EXPECT_EQ(kind_of(output_form::flac).make_sink, make_flac_files);
  EXPECT_EQ(kind_of(output_form::mp3).make_sink, make_encoded_files);
  EXPECT_NE(kind_of(output_form::mp3).start_encoder, nullptr);
}

}  // namespace
