// How much memory a run may give its frames.
#pragma once

#include <cstdint>

namespace tav {

/// Half of physical memory; in a 32-bit build, at most half of the address space the
/// process has; under a limit on the process's address space or data, at most half of that.
/// 0 when none of these can be found out.
std::uint64_t MemoryBudget();

/// The same, but under a limit at most what the process has not used of it yet, less a
/// margin for small allocations: what is already held (frames --auto keeps, the program
/// itself) is out of it. Thread stacks are not: a plan counts them.
std::uint64_t MemoryBudgetNow();

/// Under a limit on the process's address space, has every thread allocate from one heap.
/// The C library of GNU systems otherwise reserves 64 MB of address space for each thread's
/// own heap, which the limit counts as if it were used, and the frames then find none left.
void ShareOneHeapUnderAddressLimit();

}  // namespace tav
