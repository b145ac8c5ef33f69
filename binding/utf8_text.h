// Text as UTF-8 files and other programs hold it, and as the interpreter holds it: the same bytes
// for most texts; the interpreter writes a zero character as two bytes and a character beyond 16
// bits as two 3-byte halves.
#pragma once

#include <tcl.h>

#include <string_view>

namespace lodextcl {

// The length of the well-formed UTF-8 sequence at the start of `bytes`, 0 when it is not one, or
// -1 when `bytes` ends inside what may still become one.
int utf8Length(std::string_view bytes);

// True when the bytes read the same as UTF-8 and as the interpreter's text: well-formed, with no
// zero byte and no character beyond 16 bits.
bool isPlainText(std::string_view bytes);

// A text converted between UTF-8 and the interpreter's form, both ways as `encoding convertfrom`
// and `convertto utf-8` do (bytes that are not UTF-8 read as single characters); a plain text is
// given back as it is. The result stays valid until the next conversion by the same object.
class TextConverter {
 public:
  TextConverter();
  TextConverter(const TextConverter&) = delete;
  TextConverter& operator=(const TextConverter&) = delete;
  ~TextConverter();

  std::string_view fromUtf8(std::string_view bytes);
  std::string_view toUtf8(std::string_view text);

 private:
  Tcl_Encoding utf8_;
  Tcl_DString converted_;
};

}  // namespace lodextcl
