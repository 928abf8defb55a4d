// Unit tests of templated names: each field, its fallback, the
// replacements that keep a value inside one name, and the templates
// refused.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "output/template_name.h"

namespace {

// The values all differ, so a field that puts out another one's value shows up in the names.
name_fields full_track() {
  name_fields f;
  f.number = 7;
  f.title = "Title";
  f.performer = "Perf";
  f.album = "Alb";
  f.album_performer = "AlbPerf";
  f.date = "1999";
  f.genre = "Rock";
  f.disc = "2";
  return f;
}

TEST(TemplateName, FieldsAndFallbacks) {
  const name_fields full = full_track();
  name_fields empty;
  empty.number = 0;
  const std::vector<std::tuple<std::string, name_fields, std::string>> cases = {
      {"%n - %t", full, "07 - Title.flac"},
      {"%A/%a/%n %p", full, "AlbPerf/Alb/07 Perf.flac"},
      {"%y %g d%d 100%%", full, "1999 Rock d2 100%.flac"},
      {"%n - %t", empty, "00 - Hidden track.flac"},
      {"%n - %t", [] { name_fields five; five.number = 5; return five; }(), "05 - Track 05.flac"},
      {"%p|%a|%A|%y|%g|%d", empty,
       "Unknown Artist|Unknown Album|Unknown Artist|Unknown Date|Unknown Genre|1.flac"},
      {"plain", full, "plain.flac"},
  };
  for (const auto& [pattern, fields, name] : cases)
    EXPECT_EQ(template_name(pattern, fields, output_form::flac), name) << pattern;
  name_fields big = full;
  big.number = 123;
  EXPECT_EQ(template_name("%n", big, output_form::raw), "123.raw");
  EXPECT_EQ(template_name("%n", big, output_form::wav), "123.wav");
}

TEST(TemplateName, ValuesAreMadeSafe) {
  // A dot is replaced only at the start, so ".." becomes "_.". The bytes C2 85 are one control
  // character and give one "_". The string with a NUL needs its length, 8, or it would end there.
  // In the last case the two-byte letter would be bytes 200 and 201, and is dropped whole, not cut
  // in half.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"Finale / Coda", "Finale - Coda"},
      {"a/b/c", "a-b-c"},
      {"..", "_."},
      {".hidden", "_hidden"},
      {"a.b.", "a.b."},
      {std::string("nul\0byte", 8), "nul_byte"},
      {"tab\there\x1b[31m", "tab_here_[31m"},
      {"del\x7F", "del_"},
      {"c1\xC2\x85" "end", "c1_end"},
      {"Zo\xC3\xAB \"quoted\"", "Zo\xC3\xAB \"quoted\""},
      {std::string(199, 'a') + "\xC3\xA9" "z", std::string(199, 'a')},
  };
  for (const auto& [value, safe] : cases) EXPECT_EQ(safe_field(value), safe) << value;
  // A value that comes out empty takes its fallback.
  name_fields f;
  f.number = 3;
  f.title = "";
  EXPECT_EQ(template_name("%t", f, output_form::raw), "Track 03.raw");
}

TEST(TemplateName, PortableNames) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"11 - Interlude: Pause.flac", "11 - Interlude_ Pause.flac"},
      {"a*b?c\"d<e>f|g\\h.wav", "a_b_c_d_e_f_g_h.wav"},
      {"A: B/C? D/t.raw", "A_ B/C_ D/t.raw"},
      {"tab\there\x1b.raw", "tab_here_.raw"},
      {"c1\xC2\x85" "end.raw", "c1_end.raw"},
      {"Zo\xC3\xAB.flac", "Zo\xC3\xAB.flac"},
      // A name may not end in a dot or a blank: Windows drops them.
      {"Vol. 1./x .flac", "Vol. 1_/x_.flac"},
      {"a . /b...raw", "a___/b__.raw"},
      // Reserved device names, in any case, with or without an extension.
      {"CON.flac", "CON_.flac"},
      {"con/nul/Aux.wav", "con_/nul_/Aux_.wav"},
      {"COM1.tar.flac", "COM1_.tar.flac"},
      {"lpt9/x.raw", "lpt9_/x.raw"},
      {"COM0.flac", "COM0.flac"},
      {"CONSOLE.flac", "CONSOLE.flac"},
      {"PRN", "PRN_"},
      // Each name within the longest part, its extension kept.
      {std::string(300, 'a') + ".flac", std::string(MAX_TEMPLATE_PART_BYTES - 5, 'a') + ".flac"},
      {std::string(MAX_TEMPLATE_PART_BYTES - 6, 'a') + "\xC3\xA9.flac",
       std::string(MAX_TEMPLATE_PART_BYTES - 6, 'a') + ".flac"},
      {std::string(300, 'b') + "/x.raw", std::string(MAX_TEMPLATE_PART_BYTES, 'b') + "/x.raw"},
  };
  for (const auto& [path, portable] : cases) {
    EXPECT_EQ(portable_path(path), portable) << path;
    EXPECT_EQ(long_part(portable_path(path)), "") << path;
  }
}

TEST(TemplateName, TemplatesRefused) {
  // An empty result means that the template is accepted; otherwise the text says what is wrong
  // with it.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"%n - %t", ""},
      {"%A/%a/%n", ""},
      {"%x", "an unknown field %x"},
      {"50%", "a % at its end"},
      {"", "an empty, \".\" or \"..\" part"},
      {"a//b", "an empty, \".\" or \"..\" part"},
      {"a/", "an empty, \".\" or \"..\" part"},
      {"../%n", "an empty, \".\" or \"..\" part"},
      {"a/./%n", "an empty, \".\" or \"..\" part"},
      {"/abs/%n", "a / at its start"},
  };
  for (const auto& [pattern, fault] : cases) EXPECT_EQ(check_template(pattern), fault) << pattern;
  // Parts between slashes are measured one by one: 248 bytes are too long, even in a folder's
  // name, and 247 still pass.
  EXPECT_EQ(long_part("a/" + std::string(248, 'b') + "/c"), std::string(248, 'b'));
  EXPECT_EQ(long_part("a/" + std::string(247, 'b')), "");
}

}  // namespace
