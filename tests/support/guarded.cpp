/*
 * Places a pixel buffer between two inaccessible pages. The whole range is mapped without access
 * first, then just the body is opened, which leaves a guard page at each end.
 */
#include "tests/support/guarded.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdlib>

namespace tav::test {

GuardedPixels::GuardedPixels(std::size_t count, Placement placement) : count_(count) {
    const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    const std::size_t bytes = count * sizeof(PIXEL_YC);
    // Rounds up to whole pages: with 4096-byte pages, 5000 bytes take 8192.
    body_size_ = (bytes + page - 1) / page * page;
    if (body_size_ == 0) {
        body_size_ = page;
    }
    mapping_size_ = body_size_ + 2 * page;
    mapping_ = mmap(nullptr, mapping_size_, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapping_ == MAP_FAILED) {
        std::abort();
    }
    body_ = static_cast<unsigned char*>(mapping_) + page;
    if (mprotect(body_, body_size_, PROT_READ | PROT_WRITE) != 0) {
        std::abort();
    }
    // Back puts the slack in front, so the last pixel ends where the guard page starts.
    unsigned char* start = placement == Placement::Front ? body_ : body_ + body_size_ - bytes;
    pixels_ = reinterpret_cast<PIXEL_YC*>(start);
}

GuardedPixels::~GuardedPixels() { munmap(mapping_, mapping_size_); }

void GuardedPixels::Freeze() { mprotect(body_, body_size_, PROT_READ); }

}  // namespace tav::test
