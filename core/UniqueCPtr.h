// Ownership of a C library's handle: freed exactly once, by the library's
// own function, on every path out of the scope that holds it.
#pragma once

#include <cstdlib>
#include <memory>

namespace vexilo {

// `Free` is the library's release function (or a captureless lambda turned
// into a function pointer with unary +, for one that takes more than the
// handle). A function pointer as template argument keeps the deleter empty,
// so the handle costs no more than the raw pointer.
template <auto Free>
struct CFree {
  template <typename T>
  void operator()(T* handle) const noexcept {
    Free(handle);
  }
};

template <typename T, auto Free>
using UniqueCPtr = std::unique_ptr<T, CFree<Free>>;

// Memory that a C library allocated with malloc and hands over to the caller.
inline void freeMemory(void* memory) noexcept {
  std::free(memory);
}
template <typename T>
using MallocPtr = UniqueCPtr<T, &freeMemory>;

}  // namespace vexilo
