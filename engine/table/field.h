// Structure descriptions: the text form of a stored table's columns, such as
// "dirs[name:S,parent:I,files[name:S,size:I,date:I,contents:B]]", parsed into
// a tree of Field nodes and printed back in normalised form.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/util/property.h"

namespace lodex {

// Descriptions nested deeper than this many brackets are refused wherever one comes in (a
// datafile, a new structure for a view): parsing, printing and restructuring recurse once per
// level, and no structure in use comes near it.
inline constexpr int kMaxNesting = 1000;

// How a change of a view's layout went: done, the view removed (a description without fields),
// or refused, changing nothing, for the reason named.
enum class LayoutStatus { kDone, kRemoved, kNestedTooDeep, kTooManyNames, kOutOfMemory };

// The deepest bracket nesting in a description text ("a[b[c]]" is 2).
int NestingDepth(std::string_view description);

// One node of a parsed structure description: a name, a type letter and,
// for a subview ('V'), the nodes of its columns. A recursive subview ("^")
// takes its columns from its holder, the enclosing node.
class Field {
 public:
  // Parses one field of `text` starting at `pos` and advances `pos` past it.
  // `enclosing` is the node whose field list is being parsed (null at the
  // top); a "^" subview takes it as its holder. Never fails: every input
  // gives some tree.
  Field(std::string_view text, std::size_t& pos, const Field* enclosing);

  Field(const Field&) = delete;
  Field& operator=(const Field&) = delete;

  // Parses the whole of `text` as one field (for example "[a:I,b:S]", an
  // unnamed subview node with two subfields).
  static std::unique_ptr<Field> Parse(std::string_view text);

  const std::string& Name() const { return name_; }
  // The type letter with bit 0x20 cleared ('S' when the text gave none,
  // 'V' for a bracketed field). Letters are not validated.
  char Type() const { return type_; }

  // The node whose subfields are this node's columns: the node itself, or
  // the enclosing node for a recursive "^" subview.
  const Field& Holder() const { return *holder_; }
  bool IsRecursive() const { return holder_ != this; }

  // This node's own subfields (empty for a recursive node without extra
  // fields); use Holder() to get the columns the node describes.
  int SubfieldCount() const { return static_cast<int>(subfields_.size()); }
  const Field& Subfield(int i) const { return *subfields_[i]; }

  // The column count and column i described by this node (through its holder).
  int ColumnCount() const { return Holder().SubfieldCount(); }
  const Field& Column(int i) const { return Holder().Subfield(i); }
  // True when one of the columns is a subview.
  bool HasSubviewColumn() const;

 private:
  void ParseSubfields(std::string_view text, std::size_t& pos);
  bool HolderHasSubfield(std::string_view name) const;

  std::string name_;
  char type_ = 0;
  std::vector<std::unique_ptr<Field>> subfields_;
  const Field* holder_;
};

// Registers the name of every column that `node` and the nodes below it describe, adding to `held`
// one property per name, so that a structure built from the tree finds every name it needs while
// `held` lives. False when the registry has no id left for one of them: a structure built then
// would hold columns that no name can reach.
[[nodiscard]] bool HoldNames(const Field& node, std::vector<Property>& held);

// Prints one field: its name ("?" when anonymous), then "[" + its columns + "]"
// for a subview, or ":" and the type letter otherwise ('M' printed as 'B').
std::string DescribeField(const Field& field, bool anonymous);

// Prints the columns of a node: "^" for a recursive node, otherwise the
// described subfields joined by ",".
std::string DescribeFields(const Field& field);

}  // namespace lodex
