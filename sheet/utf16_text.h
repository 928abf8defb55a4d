// Text that starts with a UTF-16 byte-order mark, as some rippers write
// their cue sheets, or UTF-16 without one, turned into UTF-8 for the sheet
// reader.
#pragma once

#include <string>

// `text` without its mark and as UTF-8 when it starts with a UTF-16
// byte-order mark, little-endian (FF FE) or big-endian (FE FF); as UTF-8
// too when its first lines (up to the first line end past its first 8
// bytes, within 128) alternate NUL with ASCII, NUL first for big-endian;
// any other text as it stands. A lone surrogate becomes U+FFFD; an odd last byte is
// dropped.
std::string utf16_as_utf8(const std::string& text);
