#include "cli/run/memory.h"

#include <algorithm>

#if defined(_WIN32)
#include <windows.h>
#else
#include <sys/resource.h>
#include <unistd.h>
#endif
#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace tav {

namespace {

// Half, so that the program, the libraries, thread stacks and the gaps between mappings have
// room beside the frames.
std::uint64_t Share(std::uint64_t total) { return std::max<std::uint64_t>(1, total / 2); }

void Cap(std::uint64_t& budget, std::uint64_t total) {
    if (total != 0) {
        budget = budget == 0 ? Share(total) : std::min(budget, Share(total));
    }
}

}  // namespace

std::uint64_t MemoryBudget() {
    std::uint64_t budget = 0;
#if defined(_WIN32)
    MEMORYSTATUSEX status{};
    status.dwLength = sizeof status;
    if (GlobalMemoryStatusEx(&status)) {
        Cap(budget, status.ullTotalPhys);
        // 2 GB for a plain 32-bit program, up to 4 GB for a large-address-aware one.
        Cap(budget, status.ullTotalVirtual);
    }
#else
    const long pages = sysconf(_SC_PHYS_PAGES);
    const long page_size = sysconf(_SC_PAGESIZE);
    if (pages > 0 && page_size > 0) {
        Cap(budget, static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(page_size));
    }
    if (sizeof(void*) == 4) {
        // The user part of a 32-bit address space under Linux.
        Cap(budget, std::uint64_t{3} << 30);
    }
    for (const int resource : {RLIMIT_AS, RLIMIT_DATA}) {
        rlimit limit{};
        if (getrlimit(resource, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) {
            Cap(budget, static_cast<std::uint64_t>(limit.rlim_cur));
        }
    }
#endif
    return budget;
}

void ShareOneHeapUnderAddressLimit() {
#if defined(__GLIBC__)
    rlimit limit{};
    if (getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) {
        mallopt(M_ARENA_MAX, 1);
    }
#endif
}

}  // namespace tav
