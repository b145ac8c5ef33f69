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

}  // namespace lodextcl
