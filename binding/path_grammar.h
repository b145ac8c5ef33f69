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

// True when the whole text is a row index as cursor texts end in: an optional "-" and decimal
// digits.
constexpr bool isRowIndex(std::string_view text) {
  if (!text.empty() && text[0] == '-') text.remove_prefix(1);
  if (text.empty()) return false;
  for (char c : text) {
    if (!isDigit(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

// What parsePath asks of the views it walks. `Navigator` provides:
//   bool openStorage(std::string_view tag)   - current view = the storage's root; false if not open
//   void enterTopView(std::string_view name) - current view = that top-level view (made if missing)
//   bool enterSubview(int row, std::string_view property)
//                                            - current view = the subview in that row when the
//                                              current view has a subview property of that name
//                                              (letter case ignored); false leaves it unchanged
//   void becomeEmpty()                       - current view = the empty view
//
// Parses `text` and returns the length of the part the path uses. A row index that ends the text
// (a cursor's row, negative ones included) is not part of the path. The walk stops early, leaving
// the rest unused, at a row number whose name is not a subview; where a row number belongs but
// the token there is not one (digits alone), the view becomes empty as well. unusedPart tells a
// caller what of the rest names nothing.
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
    if (isRowIndex(text.substr(pos))) return pos;
    const std::size_t rowStart = pos;
    // A token holds no "-": a negative row number here is no row number either.
    const std::string_view rowToken = readToken(text, pos);
    if (!isRowIndex(rowToken)) {
      navigator.becomeEmpty();
      return rowStart;
    }
    if (pos >= text.size()) return rowStart;
    if (!navigator.enterSubview(atoiOf(rowToken), readToken(text, pos))) return rowStart;
  }
  return pos;
}

// Why a path text is not used whole: the part of its rest (what parsePath left unused) that
// names nothing.
enum class PathFault {
  kNone,          // the rest is empty or a row index: the text is used whole
  kBadRowNumber,  // where a row number belongs stands `part`, which is none: not digits alone,
                  // or digits followed by a separator and no name
  kNoSubview,     // the row is followed by `part`, which is no subview of its view
};
struct UnusedPart {
  PathFault fault;
  std::string_view part;
};
UnusedPart unusedPart(std::string_view rest);

}  // namespace lodextcl
