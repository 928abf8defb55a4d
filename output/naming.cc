#include "output/naming.h"

bool wav_base_fits(const std::string& base) { return base.size() <= MAX_WAV_BASE_CHARS; }

std::string wav_base_cause(const std::string& base) {
  const std::size_t slash = base.rfind('/');
  // Without a slash, npos + 1 wraps to 0 and the name is the whole base.
  const std::string name = base.substr(slash + 1);
  std::string cause = base + ": " + std::to_string(base.size()) + " bytes";
  if (slash == std::string::npos || name.empty() || name.size() > MAX_WAV_BASE_CHARS)
    return cause + ", and WAV mode takes at most " + std::to_string(MAX_WAV_BASE_CHARS);
  // For "/a/song" the folder is "/a"; for "/song" the cut would be empty, hence "/".
  const std::string folder = slash == 0 ? "/" : base.substr(0, slash);
  return cause + " with its folder; --dir=" + folder + " with OUTFILE " + name +
         " counts the name alone";
}

// `number` in decimal, zero-filled to at least three digits.
static std::string serial(std::uint64_t number) {
  // 7 gives "007", while 1000 keeps its four digits.
  std::string digits = std::to_string(number);
  if (digits.size() < 3) digits.insert(0, 3 - digits.size(), '0');
  return digits;
}

// What stands before the number.
static std::string prefix_of(const std::string& base, const output_kind& kind) {
  return kind.dot_before_number ? base + "." : base;
}

std::string output_name(const std::string& base, std::uint64_t number, output_form form) {
  const output_kind& kind = kind_of(form);
  return prefix_of(base, kind) + serial(number) + kind.numbered_suffix;
}

bool is_output_name(const std::string& name, const std::string& base, output_form form) {
  const output_kind& kind = kind_of(form);
  const std::string prefix = prefix_of(base, kind);
  const std::string suffix = kind.numbered_suffix;
  if (name.size() < prefix.size() + suffix.size() + 3 ||
      name.compare(0, prefix.size(), prefix) != 0 ||
      name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0)
    return false;
  const std::string digits =
      name.substr(prefix.size(), name.size() - prefix.size() - suffix.size());
  return digits.find_first_not_of("0123456789") == std::string::npos &&
         digits != std::string(digits.size(), '0');
}
