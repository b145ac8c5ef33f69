// libFuzzer entry: arbitrary bytes parsed as a path text by the binding's grammar, over a
// navigator that pretends every storage is open and every name a subview.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "binding/path_grammar.h"

namespace {

struct Navigator {
  bool openStorage(std::string_view tag) { return !tag.empty(); }
  void enterTopView(std::string_view name) { steps += name.size(); }
  bool enterSubview(int row, std::string_view property) {
    steps += static_cast<std::size_t>(row & 1) + property.size();
    return property.size() % 7 != 3;
  }
  void becomeEmpty() { ++steps; }
  std::size_t steps = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  Navigator navigator;
  const std::size_t used = lodextcl::parsePath(text, navigator);
  if (used > size) __builtin_trap();
  (void)lodextcl::trimPathText(text.substr(0, used));
  (void)lodextcl::atoiOf(text);
  return 0;
}
