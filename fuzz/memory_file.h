// The fuzz input as a file with a descriptor of its own, as a file on disk has. The readers
// count a file's frames and pass over them through its descriptor, which a stream from
// fmemopen lacks: with one, those paths would never run.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include <sys/mman.h>
#include <unistd.h>

namespace tav::fuzz {

/// A stream open for reading on a copy of the bytes, at its start; the caller closes it.
inline std::FILE* MemoryFile(const std::uint8_t* data, std::size_t size) {
    const int fd = memfd_create("fuzz-input", 0);
    std::size_t done = 0;
    while (fd >= 0 && done < size) {
        const ssize_t n = write(fd, data + done, size - done);
        if (n <= 0) {
            break;
        }
        done += static_cast<std::size_t>(n);
    }
    std::FILE* file = fd >= 0 && done == size && lseek(fd, 0, SEEK_SET) == 0 ? fdopen(fd, "rb") : nullptr;
    if (file == nullptr) {
        // A harness that cannot make its file would pass every input untried.
        std::perror("cannot make an in-memory file for the input");
        std::abort();
    }
    return file;
}

}  // namespace tav::fuzz
