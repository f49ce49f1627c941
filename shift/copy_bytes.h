// The copy both passes make of a frame or plane that does not move.
#pragma once

#include <cstddef>
#include <cstring>

/// The fastest copy measured here: rep movsb beat memcpy (glibc's and Wine's msvcrt's) and every
/// vector loop, in cache and from memory. Inline, so the plug-in imports nothing for it.
inline void CopyBytes(void* dst, const void* src, std::size_t bytes) {
#if defined(__x86_64__) || defined(__i386__)
    __asm__ volatile("rep movsb" : "+D"(dst), "+S"(src), "+c"(bytes) : : "memory");
#else
    std::memcpy(dst, src, bytes);
#endif
}
