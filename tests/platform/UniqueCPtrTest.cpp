#include <gtest/gtest.h>

#include <vector>

#include "core/UniqueCPtr.h"

namespace vexilo::platform {
namespace {

// A C library in miniature: handles it hands out and the ones it got back.
struct Handle {
  int id;
};
std::vector<int> released;

void releaseHandle(Handle* handle) {
  released.push_back(handle->id);
  delete handle;
}

using Owned = UniqueCPtr<Handle, &releaseHandle>;

TEST(UniqueCPtrTest, ReleasesEachHandleOnceByTheLibrarysFunction) {
  released.clear();
  {
    Owned first(new Handle{1});
    Owned second(new Handle{2});
    Owned moved = std::move(first);
    second.reset(new Handle{3});  // 2 goes at once
    EXPECT_EQ(released, (std::vector<int>{2}));
    Owned empty;
  }
  // Destroyed in reverse order of declaration; the empty and the moved-from
  // one release nothing.
  EXPECT_EQ(released, (std::vector<int>{2, 1, 3}));
}

TEST(UniqueCPtrTest, ReleasedHandleIsTheCallersAndCostsNoMoreThanAPointer) {
  released.clear();
  Handle* raw = nullptr;
  {
    Owned owned(new Handle{7});
    raw = owned.release();
  }
  EXPECT_TRUE(released.empty());
  releaseHandle(raw);
  static_assert(sizeof(Owned) == sizeof(Handle*));
}

// A release function with more arguments than the handle.
std::vector<int> flagged;
void releaseWithFlag(Handle* handle, bool flag) {
  flagged.push_back(flag ? handle->id : -handle->id);
  delete handle;
}

using Flagged = UniqueCPtr<Handle, +[](Handle* h) { releaseWithFlag(h, true); }>;

TEST(UniqueCPtrTest, TakesALambdaForAReleaseWithExtraArguments) {
  flagged.clear();
  { Flagged owned(new Handle{5}); }
  EXPECT_EQ(flagged, (std::vector<int>{5}));
}

}  // namespace
}  // namespace vexilo::platform
