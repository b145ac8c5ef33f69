/*
 * Parses structure descriptions into Field trees and prints them back. The constructor reads one
 * name up to a comma or bracket and takes its type from the letter after a colon. On an opening
 * bracket the node becomes a subview, whose subfields are parsed recursively with it as the
 * enclosing node. A leading '^' makes the enclosing node the holder, so a recursive subview shares
 * its columns. The Describe functions walk the tree back into text.
 */
#include "engine/table/field.h"

#include <algorithm>

#include "engine/util/compare.h"

namespace lodex {

namespace {

constexpr std::string_view kSeparators = ",[]";

}  // namespace

int NestingDepth(std::string_view description) {
  int depth = 0;
  int deepest = 0;
  for (char c : description) {
    // Only an opening bracket that passes the previous peak raises the result, so "a[b][c]" gives
    // 1 and "a[b[c]]" gives 2.
    if (c == '[') deepest = std::max(deepest, ++depth);
    if (c == ']') --depth;
  }
  return deepest;
}

Field::Field(std::string_view text, std::size_t& pos, const Field* enclosing)
    : holder_(this) {
  std::string_view rest = text.substr(pos);
  std::size_t n = rest.find_first_of(kSeparators);
  if (n == std::string_view::npos) n = rest.size();
  std::string_view head = rest.substr(0, n);
  std::size_t colon = head.find(':');
  if (colon == std::string_view::npos) {
    name_ = head;
    type_ = 'S';
  } else {
    name_ = head.substr(0, colon);
    // The letter may be a separator or the end of the text; it is taken as is.
    char letter = colon + 1 < rest.size() ? rest[colon + 1] : 0;
    // Clearing bit 0x20 upper-cases an ASCII letter, so "i" becomes 'I'.
    type_ = static_cast<char>(letter & ~0x20);
  }
  pos += n;
  // With no bracket after the head this is a plain field, and pos is left at the separator (or the
  // end) for the caller.
  if (pos >= text.size() || text[pos] != '[') return;
  ++pos;
  type_ = 'V';
  if (pos < text.size() && text[pos] == '^') {
    ++pos;
    if (enclosing != nullptr) holder_ = enclosing;
  }
  if (pos < text.size() && text[pos] == ']') {
    ++pos;
    return;
  }
  ParseSubfields(text, pos);
}

bool HoldNames(const Field& node, std::vector<Property>& held) {
  for (int i = 0; i < node.SubfieldCount(); ++i) {
    const Field& column = node.Subfield(i);
    held.emplace_back(column.Type(), column.Name());
    if (held.back().Id() == PropertyRegistry::kNoId || !HoldNames(column, held)) return false;
  }
  return true;
}

bool Field::HasSubviewColumn() const {
  for (int i = 0; i < ColumnCount(); ++i) {
    if (Column(i).Type() == 'V') return true;
  }
  return false;
}

std::unique_ptr<Field> Field::Parse(std::string_view text) {
  std::size_t pos = 0;
  return std::make_unique<Field>(text, pos, nullptr);
}

void Field::ParseSubfields(std::string_view text, std::size_t& pos) {
  for (;;) {
    auto sub = std::make_unique<Field>(text, pos, this);
    // A name that the holder already has, compared without case, is still parsed to move pos past
    // it, but it is not kept.
    if (!HolderHasSubfield(sub->Name())) subfields_.push_back(std::move(sub));
    if (pos >= text.size()) return;
    char next = text[pos++];
    // A ']' or any other character ends this list, and pos is already past it.
    if (next != ',') return;
  }
}

bool Field::HolderHasSubfield(std::string_view name) const {
  for (const auto& sub : holder_->subfields_) {
    if (CompareNoCase(sub->Name(), name) == 0) return true;
  }
  return false;
}

std::string DescribeField(const Field& field, bool anonymous) {
  std::string text = anonymous ? "?" : field.Name();
  if (field.Type() == 'V') {
    text += '[';
    text += DescribeFields(field);
    text += ']';
  } else {
    text += ':';
    text += StoredType(field.Type());
  }
  return text;
}

std::string DescribeFields(const Field& field) {
  if (field.IsRecursive()) return "^";
  std::string text;
  for (int i = 0; i < field.SubfieldCount(); ++i) {
    if (i > 0) text += ',';
    text += DescribeField(field.Subfield(i), false);
  }
  return text;
}

}  // namespace lodex
