// The thread counts a bench measures: the powers of two below the core count, then the core
// count itself, whatever it is.
#pragma once

#include <algorithm>

namespace tav {

/// The thread count after `threads` for a machine of `cores`; 0 once the core count is reached.
inline int NextThreadCount(int threads, int cores) { return threads >= cores ? 0 : std::min(threads * 2, cores); }

}  // namespace tav
