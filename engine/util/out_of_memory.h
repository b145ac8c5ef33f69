// The engine's one boundary for running out of memory.
#pragma once

#include <new>
#include <stdexcept>
#include <type_traits>
#include <utility>

namespace lodex {

// Inside the engine, running out of memory travels as an exception: std::bad_alloc, or
// std::length_error from a column that would pass its size limit (column.h). The public entry
// points that can allocate run their work through UnlessOutOfMemory, so that neither reaches a
// caller: it returns what `work` returns, or, when memory ran out, `failed` (a value, or a
// callable that makes it), which is the entry point's designed failure result. Steps that must
// give back a half-done change catch for themselves and say so beside the catch.
template <typename Work, typename Failed>
auto UnlessOutOfMemory(Work&& work, Failed&& failed) -> std::invoke_result_t<Work> {
  try {
    return std::forward<Work>(work)();
  } catch (const std::bad_alloc&) {
  } catch (const std::length_error&) {
  }
  if constexpr (std::is_invocable_v<Failed>) {
    return std::forward<Failed>(failed)();
  } else {
    return std::forward<Failed>(failed);
  }
}

}  // namespace lodex
