// UTF-8 read as Python's bytes.decode("utf-8", "replace") reads it, piece by piece: the
// decoder that cuts a robot-log text and the client that repairs it split it alike.
#pragma once

#include <cstddef>
#include <string_view>

namespace norvax::msgs {

/// Where the UTF-8 piece that starts with the byte at i >= 0x80 ends: after the whole
/// character (`valid`), or after its maximal ill-formed subpart (the lead and the continuation
/// bytes that still fit), which stands for one U+FFFD.
inline std::size_t Utf8PieceEnd(std::string_view text, std::size_t i, bool& valid) {
  const auto lead = static_cast<unsigned char>(text[i]);
  // The well-formed sequences by their lead: how many continuation bytes follow, and the
  // range of the first one, narrowed to refuse overlong forms, surrogates and code points
  // above U+10FFFF.
  std::size_t continuations = 0;
  unsigned char low = 0x80;
  unsigned char high = 0xbf;
  if (lead >= 0xc2 && lead <= 0xdf) {
    continuations = 1;
  } else if (lead >= 0xe0 && lead <= 0xef) {
    continuations = 2;
    if (lead == 0xe0) low = 0xa0;
    if (lead == 0xed) high = 0x9f;
  } else if (lead >= 0xf0 && lead <= 0xf4) {
    continuations = 3;
    if (lead == 0xf0) low = 0x90;
    if (lead == 0xf4) high = 0x8f;
  }
  std::size_t end = i + 1;
  while (continuations > 0 && end < text.size() && end - i <= continuations) {
    const auto next = static_cast<unsigned char>(text[end]);
    if (next < low || next > high) break;
    low = 0x80;
    high = 0xbf;
    ++end;
  }
  valid = continuations > 0 && end - i == continuations + 1;
  return end;
}

}  // namespace norvax::msgs
