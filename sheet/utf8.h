// UTF-8 as the tool reads and writes it: which bytes make one valid
// character, and the bytes of a code point.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// The length of the character that starts at text[at] when it is valid
// UTF-8 (no overlong form, no surrogate, nothing past U+10FFFF); 0 when
// it is not, or when it runs past the end of `text`.
std::size_t utf8_length_at(const std::string& text, std::size_t at);

// Every character of `text` is valid UTF-8.
bool valid_utf8(const std::string& text);

// Appends the UTF-8 bytes of the code point `code` to `out`.
void put_utf8(std::string& out, std::uint32_t code);

// A byte that goes on a character, not one that starts one.
inline bool utf8_continuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

// text[at] starts a C1 control character, U+0080 to U+009F, which a
// terminal may take as the start of a control sequence.
bool c1_control_at(const std::string& text, std::size_t at);
