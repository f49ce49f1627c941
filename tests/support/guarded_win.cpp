// Guard-page buffers for the Windows test programs: the same layout as the POSIX version,
// through VirtualAlloc and VirtualProtect.
#include <windows.h>

#include <cstdlib>

#include "tests/support/guarded.h"

namespace tav::test {

GuardedPixels::GuardedPixels(std::size_t count, Placement placement) : count_(count) {
    SYSTEM_INFO info;
    GetSystemInfo(&info);
    const std::size_t page = info.dwPageSize;
    const std::size_t bytes = count * sizeof(PIXEL_YC);
    // Rounds up to whole pages: with 4096-byte pages, 4097 bytes take 8192.
    body_size_ = (bytes + page - 1) / page * page;
    // A count of 0 still gets one page, because VirtualProtect below needs a range that is not
    // empty.
    if (body_size_ == 0) {
        body_size_ = page;
    }
    mapping_size_ = body_size_ + 2 * page;
    // Everything starts out inaccessible and only the body is opened below, so the page on each
    // side still faults.
    mapping_ = VirtualAlloc(nullptr, mapping_size_, MEM_RESERVE | MEM_COMMIT, PAGE_NOACCESS);
    if (mapping_ == nullptr) {
        std::abort();
    }
    body_ = static_cast<unsigned char*>(mapping_) + page;
    DWORD old = 0;
    if (VirtualProtect(body_, body_size_, PAGE_READWRITE, &old) == 0) {
        std::abort();
    }
    // Unless placed at the front, the last pixel ends exactly where the rear guard page begins.
    unsigned char* start = placement == Placement::Front ? body_ : body_ + body_size_ - bytes;
    pixels_ = reinterpret_cast<PIXEL_YC*>(start);
}

GuardedPixels::~GuardedPixels() { VirtualFree(mapping_, 0, MEM_RELEASE); }

void GuardedPixels::Freeze() {
    DWORD old = 0;
    VirtualProtect(body_, body_size_, PAGE_READONLY, &old);
}

}  // namespace tav::test
