#pragma once
// An xcb reply (or any block that xcb hands over for the caller to free) owned by
// std::unique_ptr; src, tests and benchmarks share it.

#include <cstdlib>
#include <memory>

namespace platform::x11 {

struct FreeDeleter {
    void operator()(void* p) const { std::free(p); }
};
template <typename T>
using Reply = std::unique_ptr<T, FreeDeleter>;

}  // namespace platform::x11
