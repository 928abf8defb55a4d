#include "output/naming.h"

#include <cstring>

#include "split/failure.h"

bool wav_base_fits(const char* base) {
  return std::strlen(base) <= MAX_WAV_BASE_CHARS;
}

// Appends `number` in decimal, zero-filled to at least three digits.
static void append_serial(std::string& name, std::uint64_t number) {
  char digits[24];
  int length = 0;
  do {
    digits[length++] = static_cast<char>('0' + number % 10);
    number /= 10;
  } while (number != 0);
  while (length < 3) digits[length++] = '0';
  while (length > 0) name += digits[--length];
}

void make_output_name(std::string& name, const char* base,
                      std::uint64_t& counter, bool wav_mode) {
  if (wav_mode && !wav_base_fits(base))
    fail("output name too long for WAV - max. 5 chars.\n");
  name.assign(base);
  if (wav_mode) {
    append_serial(name, counter);
    name += ".wav";
  } else {
    name += '.';
    append_serial(name, counter);
  }
  ++counter;
}
