#include "cli/run/memory.h"

#include <algorithm>
#include <cstdio>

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

#if !defined(_WIN32)
/// Bytes the process holds now of what `resource` limits: its whole address space, or its
/// private writable mappings (stacks among them). 0 when it cannot be read.
std::uint64_t InUse(int resource) {
    std::FILE* f = std::fopen("/proc/self/statm", "r");
    if (f == nullptr) {
        return 0;
    }
    unsigned long long size = 0, resident = 0, shared = 0, text = 0, lib = 0, data = 0;
    const int got = std::fscanf(f, "%llu %llu %llu %llu %llu %llu", &size, &resident, &shared, &text, &lib, &data);
    std::fclose(f);
    const long page_size = sysconf(_SC_PAGESIZE);
    if (got != 6 || page_size <= 0) {
        return 0;
    }
    return (resource == RLIMIT_AS ? size : data) * static_cast<std::uint64_t>(page_size);
}

/// What a run may plan for under a limit, `used` of which the process holds already: the
/// rest, less a share for the allocations too small to plan (lines, messages, the heap's own
/// records) and for the gaps between mappings. Half of the limit when `used` is unknown.
std::uint64_t UnderLimit(std::uint64_t limit, std::uint64_t used) {
    if (used == 0) {
        return Share(limit);
    }
    const std::uint64_t room = limit > used ? limit - used : 0;
    const std::uint64_t margin = std::max<std::uint64_t>(room / 8, std::uint64_t{4} << 20);
    return std::max<std::uint64_t>(1, room > margin ? room - margin : 0);
}
#endif

/// The budget; under a limit, half of it, or with `now` what the process has left of it.
std::uint64_t Budget([[maybe_unused]] bool now) {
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
            const auto total = static_cast<std::uint64_t>(limit.rlim_cur);
            const std::uint64_t share = now ? UnderLimit(total, InUse(resource)) : Share(total);
            budget = budget == 0 ? share : std::min(budget, share);
        }
    }
#endif
    return budget;
}

}  // namespace

std::uint64_t MemoryBudget() { return Budget(false); }

std::uint64_t MemoryBudgetNow() { return Budget(true); }

void ShareOneHeapUnderAddressLimit() {
#if defined(__GLIBC__)
    rlimit limit{};
    if (getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) {
        mallopt(M_ARENA_MAX, 1);
    }
#endif
}

}  // namespace tav
