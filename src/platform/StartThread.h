// A routine on a thread of its own that nobody joins: the final command's worker, in both
// front ends.
#pragma once

#include <functional>

namespace teskaro {

// Starts routine on a new detached thread; false, with routine never run, when no thread could
// be had.
[[nodiscard]] bool StartDetachedThread(std::function<void()> routine);

}  // namespace teskaro
