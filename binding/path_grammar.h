// The token rule and the grammar of path texts such as exe.dirs!0.files!3: storage tag, top-level
// view, then pairs of a row number and a subview name. The grammar walks the text and leaves the
// view navigation to a caller-supplied navigator, so one parser serves the binding and its tests.
#pragma once

#include <cstddef>
#include <string_view>

namespace lodextcl {

// Token characters: ASCII letters and digits, "_", "%", ":" and every byte of 0x80 and above.
constexpr bool isTokenChar(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '%' || c == ':' || c >= 0x80;
}

constexpr bool isDigit(unsigned char c) { return c >= '0' && c <= '9'; }

// Reads the maximal run of token characters at `pos` (possibly empty) and advances `pos` past it
// and past the single separator character that follows it, unless the text has ended.
std::string_view readToken(std::string_view text, std::size_t& pos);

// The leading token of `text`: for a path, its storage tag.
std::string_view leadingToken(std::string_view text);

// C `atoi` of the text: optional blanks and sign, then decimal digits up to the first non-digit
// (0 when there are none).
int atoiOf(std::string_view text);

// The stored form of a used path part: trailing characters removed while the last one is an ASCII
// character below "0" (blanks and punctuation such as "." and "!"); token characters stay.
std::string_view trimPathText(std::string_view used);

// What parsePath asks of the views it walks. `Navigator` provides:
//   bool openStorage(std::string_view tag)   - current view = the storage's root; false if not open
//   void enterTopView(std::string_view name) - current view = that top-level view (made if missing)
//   bool enterSubview(int row, std::string_view property)
//                                            - current view = the subview in that row when the
//                                              current view has a subview property of that name
//                                              (letter case ignored); false leaves it unchanged
//   void becomeEmpty()                       - current view = the empty view
//
// Parses `text` and returns the length of the part the path uses: a row number that no subview
// name follows is not part of the path, and neither is anything after a row number whose name is
// not a subview. A non-digit where a row number belongs makes the view empty.
template <class Navigator>
std::size_t parsePath(std::string_view text, Navigator& navigator) {
  std::size_t pos = 0;
  if (!navigator.openStorage(readToken(text, pos))) {
    navigator.becomeEmpty();
    return pos;
  }
  if (pos >= text.size()) return pos;
  navigator.enterTopView(readToken(text, pos));
  while (pos < text.size()) {
    if (!isDigit(static_cast<unsigned char>(text[pos]))) {
      navigator.becomeEmpty();
      return pos;
    }
    const std::size_t rowStart = pos;
    const int row = atoiOf(readToken(text, pos));
    if (pos >= text.size()) return rowStart;
    if (!navigator.enterSubview(row, readToken(text, pos))) return rowStart;
  }
  return pos;
}

}  // namespace lodextcl
