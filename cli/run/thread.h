// A thread with a stack of a size we choose. std::thread takes the system's default, 8 MB
// under Linux, which a limit on the address space counts whole for every thread.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>

namespace tav {

/// The stack each thread of a run is given. Our workers and the writer run within 16 KB (no
/// recursion, no large local arrays), and a thread measuring frames for the estimator within
/// about 17 KB, the thread's own records included; this leaves room for the C library and an
/// exception.
/// Under Windows a worker may run a plug-in's frame pass, written for the editor's own
/// thread: it gets the 1 MB such code is built to expect.
#if defined(_WIN32)
constexpr std::size_t kThreadStackBytes = std::size_t{1} << 20;
#else
constexpr std::size_t kThreadStackBytes = std::size_t{256} << 10;
#endif

/// What one such thread reserves out of the address space: its stack, the guard below it and
/// the rounding to the system's allocation granularity.
constexpr std::size_t kThreadReservation = kThreadStackBytes + (std::size_t{64} << 10);

class Thread {
public:
    Thread() = default;
    /// Starts `body`, which must not throw. Throws std::system_error when the system refuses
    /// the thread.
    explicit Thread(std::function<void()> body);
    Thread(Thread&& other) noexcept;
    Thread& operator=(Thread&& other) = delete;
    Thread(const Thread&) = delete;
    Thread& operator=(const Thread&) = delete;
    /// A thread still running must be joined first.
    ~Thread();

    bool Joinable() const { return handle_ != nullptr; }
    void Join();

private:
    struct Handle;
    std::unique_ptr<Handle> handle_;
};

}  // namespace tav
