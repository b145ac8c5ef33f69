/*
 * Decides whether bytes read the same as UTF-8 and as the interpreter's text, and converts through
 * Tcl's utf-8 encoding only when they do not. isPlainText scans eight ASCII bytes at a time, then
 * checks each sequence with utf8Length; TextConverter hands plain input back unchanged, else a
 * view into its single DString, which the next conversion overwrites.
 */
#include "binding/utf8_text.h"

#include <cstdint>
#include <cstring>

namespace lodextcl {

// Needs a non-empty view: the lead byte is read unchecked.
int utf8Length(std::string_view bytes) {
  const auto at = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
  const unsigned char lead = at(0);
  if (lead < 0x80) return 1;
  int length = 0;
  unsigned char low = 0x80;
  unsigned char high = 0xbf;
  // Leads 0xc0 and 0xc1 are refused as overlong; the narrowed second-byte ranges below refuse
  // overlong forms and code points above 0x10ffff.
  if (lead >= 0xc2 && lead <= 0xdf) {
    length = 2;
  } else if (lead >= 0xe0 && lead <= 0xef) {
    length = 3;
    if (lead == 0xe0) low = 0xa0;
    if (lead == 0xed) high = 0x9f;  // no surrogates
  } else if (lead >= 0xf0 && lead <= 0xf4) {
    length = 4;
    if (lead == 0xf0) low = 0x90;
    if (lead == 0xf4) high = 0x8f;
  } else {
    return 0;
  }
  for (int i = 1; i < length; ++i) {
    if (static_cast<std::size_t>(i) >= bytes.size()) return -1;
    if (at(i) < (i == 1 ? low : 0x80) || at(i) > (i == 1 ? high : 0xbf)) return 0;
  }
  return length;
}

bool isPlainText(std::string_view bytes) {
  std::size_t i = 0;
  // Eight bytes at a time while they are ASCII without a zero byte, as most texts are.
  constexpr uint64_t kOnes = 0x0101010101010101u, kHighs = 0x8080808080808080u;
  for (uint64_t word = 0; i + 8 <= bytes.size(); i += 8) {
    std::memcpy(&word, bytes.data() + i, 8);
    // A zero byte borrows in word - kOnes and sets its high bit, e.g. 0x00 - 0x01 = 0xff; a byte
    // of 0x80 or more sets it directly; the byte loop then finds the cause.
    if (((word | (word - kOnes)) & kHighs) != 0) break;
  }
  while (i < bytes.size()) {
    const unsigned char c = static_cast<unsigned char>(bytes[i]);
    if (c >= 0x01 && c < 0x80) {
      ++i;
      continue;
    }
    const int length = c == 0 ? 0 : utf8Length(bytes.substr(i));
    // 4-byte characters are beyond 16 bits, and -1 means a truncated sequence.
    if (length <= 0 || length > 3) return false;
    i += static_cast<std::size_t>(length);
  }
  return true;
}

TextConverter::TextConverter() : utf8_(Tcl_GetEncoding(nullptr, "utf-8")) {
  Tcl_DStringInit(&converted_);
}

TextConverter::~TextConverter() {
  Tcl_DStringFree(&converted_);
  Tcl_FreeEncoding(utf8_);
}

std::string_view TextConverter::fromUtf8(std::string_view bytes) {
  if (isPlainText(bytes)) return bytes;
  // The conversion reinitialises the DString, so the old contents must be freed first or they
  // leak.
  Tcl_DStringFree(&converted_);
  Tcl_ExternalToUtfDString(utf8_, bytes.data(), static_cast<int>(bytes.size()), &converted_);
  return std::string_view(Tcl_DStringValue(&converted_), Tcl_DStringLength(&converted_));
}

std::string_view TextConverter::toUtf8(std::string_view text) {
  if (isPlainText(text)) return text;
  Tcl_DStringFree(&converted_);
  Tcl_UtfToExternalDString(utf8_, text.data(), static_cast<int>(text.size()), &converted_);
  return std::string_view(Tcl_DStringValue(&converted_), Tcl_DStringLength(&converted_));
}

}  // namespace lodextcl
