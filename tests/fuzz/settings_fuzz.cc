// Fuzz target for the reading of arguments 3 and 4: the bytes are split at
// NUL characters into up to two arguments, and the mode and count that come
// out must agree with what each argument says on its own.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/run.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::vector<std::string> words(1);
  for (std::size_t i = 0; i < size; ++i) {
    if (data[i] == 0) {
      if (words.size() == 2) break;
      words.emplace_back();
    } else {
      words.back() += static_cast<char>(data[i]);
    }
  }
  std::vector<char*> args;
  for (auto& word : words) args.push_back(word.data());
  const run_settings settings = read_settings(args.data(), static_cast<int>(args.size()));

  bool wav = false;
  for (const auto& word : words) wav = wav || word[0] == 'W' || word[0] == 'w';
  const long long first = parse_decimal(words[0].c_str());
  const long long expected =
      first != 0 || words.size() < 2 ? first : parse_decimal(words[1].c_str());
  if (settings.wav_mode != wav || settings.silence_frames != expected) std::abort();
  // Whatever is typed, the value stays far from overflow.
  if (first > 1000000000000000LL || first < -1000000000000000LL) std::abort();
  return 0;
}
