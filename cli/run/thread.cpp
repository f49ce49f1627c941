#include "cli/run/thread.h"

#include <exception>
#include <system_error>

#if defined(_WIN32)
#include <process.h>
#include <windows.h>
#else
#include <pthread.h>
#endif

namespace tav {

struct Thread::Handle {
    std::function<void()> body;
#if defined(_WIN32)
    HANDLE thread = nullptr;
#else
    pthread_t thread{};
#endif
};

namespace {

#if defined(_WIN32)
unsigned __stdcall Start(void* arg) {
#else
void* Start(void* arg) {
#endif
    std::function<void()>& body = *static_cast<std::function<void()>*>(arg);
    try {
        body();
    } catch (...) {
        // As std::thread does: an exception that leaves a thread ends the program.
        std::terminate();
    }
    return 0;
}

}  // namespace

Thread::Thread(std::function<void()> body) : handle_(std::make_unique<Handle>()) {
    handle_->body = std::move(body);
#if defined(_WIN32)
    // Without the flag the size is the stack's first commit, and the reservation stays the
    // program's default.
    const uintptr_t t = _beginthreadex(nullptr, static_cast<unsigned>(kThreadStackBytes), Start, &handle_->body,
                                       STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
    if (t == 0) {
        throw std::system_error(errno, std::generic_category(), "cannot start a thread");
    }
    handle_->thread = reinterpret_cast<HANDLE>(t);
#else
    pthread_attr_t attr;
    int e = pthread_attr_init(&attr);
    if (e == 0) {
        e = pthread_attr_setstacksize(&attr, kThreadStackBytes);
        if (e == 0) {
            e = pthread_create(&handle_->thread, &attr, Start, &handle_->body);
        }
        pthread_attr_destroy(&attr);
    }
    if (e != 0) {
        throw std::system_error(e, std::generic_category(), "cannot start a thread");
    }
#endif
}

Thread::Thread(Thread&& other) noexcept : handle_(std::move(other.handle_)) {}

Thread::~Thread() {
    if (handle_) {
        std::terminate();
    }
}

void Thread::Join() {
#if defined(_WIN32)
    WaitForSingleObject(handle_->thread, INFINITE);
    CloseHandle(handle_->thread);
#else
    pthread_join(handle_->thread, nullptr);
#endif
    handle_.reset();
}

}  // namespace tav
