#include "binding/path_grammar.h"

namespace lodextcl {

std::string_view readToken(std::string_view text, std::size_t& pos) {
  const std::size_t start = pos;
  while (pos < text.size() && isTokenChar(static_cast<unsigned char>(text[pos]))) ++pos;
  const std::string_view token = text.substr(start, pos - start);
  if (pos < text.size()) ++pos;
  return token;
}

std::string_view leadingToken(std::string_view text) {
  std::size_t pos = 0;
  return readToken(text, pos);
}

int atoiOf(std::string_view text) {
  std::size_t pos = 0;
  while (pos < text.size() && (text[pos] == ' ' || (text[pos] >= '\t' && text[pos] <= '\r'))) ++pos;
  bool negative = false;
  if (pos < text.size() && (text[pos] == '-' || text[pos] == '+')) negative = text[pos++] == '-';
  // Accumulated in 64 bits and cut to 32 so that overlong numbers wrap instead of overflowing.
  unsigned long long value = 0;
  while (pos < text.size() && isDigit(static_cast<unsigned char>(text[pos]))) {
    value = value * 10 + static_cast<unsigned>(text[pos++] - '0');
  }
  return static_cast<int>(static_cast<unsigned>(negative ? 0 - value : value));
}

std::string_view trimPathText(std::string_view used) {
  while (!used.empty() && static_cast<unsigned char>(used.back()) < '0') used.remove_suffix(1);
  return used;
}

UnusedPart unusedPart(std::string_view rest) {
  if (rest.empty() || isRowIndex(rest)) return {PathFault::kNone, {}};
  // What stands where the row number belongs: a "-" (which is no token character) and the token
  // after it are shown together, as the script wrote them.
  std::size_t end = rest[0] == '-' ? 1 : 0;
  while (end < rest.size() && isTokenChar(static_cast<unsigned char>(rest[end]))) ++end;
  const std::string_view row = rest.substr(0, end);
  if (row.empty() || row[0] == '-' || !isRowIndex(row)) return {PathFault::kBadRowNumber, row};
  // A row number followed by no name (db.v!0.) is no row index either.
  std::size_t pos = 0;
  readToken(rest, pos);
  const std::string_view name = readToken(rest, pos);
  if (name.empty()) return {PathFault::kBadRowNumber, rest};
  return {PathFault::kNoSubview, name};
}

}  // namespace lodextcl
