#include "cli/run/fault_guard.h"

#include <cstdio>

#if defined(_WIN32) && defined(__i386__)
#include <windows.h>
#endif

namespace tav {

#if defined(_WIN32) && defined(__i386__)

// A frame-based handler, linked into the thread's exception chain around the call, as
// __try/__except would be; mingw's GCC has no __try on 32-bit x86. Frame-based rather than
// vectored: a vectored handler sees every exception first, including those the plug-in or the
// system catch themselves (IsBadWritePtr probes by faulting), while a frame's handler is asked
// only about what would otherwise have escaped the call.
namespace {

struct Registration {
    Registration* next;
    void* handler;
};

/// The registration comes first: the handler is given its address and finds the rest.
struct Guard {
    Registration registration;
    void* resume[5];  ///< for __builtin_setjmp
    unsigned long code;
};

Registration* ChainHead() {
    Registration* head;
    asm volatile("movl %%fs:0, %0" : "=r"(head) : : "memory");
    return head;
}

void SetChainHead(Registration* head) { asm volatile("movl %0, %%fs:0" : : "r"(head) : "memory"); }

// Runs the unwind handlers of every frame the fault left, up to the guard's own, which stays
// the head of the chain. RtlUnwind on x86 returns with ebx, esi and edi changed, and GCC
// expects a call to keep them, so the call is made from assembly that says so.
void UnwindTo(Registration* frame, EXCEPTION_RECORD* record) {
    void* unwind = reinterpret_cast<void*>(&RtlUnwind);
    asm volatile(
        "pushl %%ebp\n\t"
        "pushl $0\n\t"
        "pushl %1\n\t"
        "pushl $1f\n\t"
        "pushl %0\n\t"
        "call *%2\n"
        "1:\n\t"
        "popl %%ebp"
        : "+a"(frame), "+d"(record), "+c"(unwind)
        :
        : "ebx", "esi", "edi", "memory", "cc");
}

extern "C" EXCEPTION_DISPOSITION __cdecl OnEscapedException(EXCEPTION_RECORD* record, void* frame, CONTEXT*,
                                                             void*) {
    if ((record->ExceptionFlags & (EXCEPTION_UNWINDING | EXCEPTION_EXIT_UNWIND)) != 0) {
        return ExceptionContinueSearch;
    }
    // Warnings and errors only; informational codes that reach here are not faults.
    if ((record->ExceptionCode & 0x80000000UL) == 0) {
        return ExceptionContinueSearch;
    }
    Guard* guard = static_cast<Guard*>(frame);
    guard->code = record->ExceptionCode;
    UnwindTo(&guard->registration, record);
    __builtin_longjmp(guard->resume, 1);
}

}  // namespace

__attribute__((noinline)) unsigned long CallCatchingFaults(GuardedCall fn, void* context) {
    volatile Guard guard{};
    Guard* g = const_cast<Guard*>(&guard);
    g->registration.next = ChainHead();
    g->registration.handler = reinterpret_cast<void*>(&OnEscapedException);
    if (__builtin_setjmp(g->resume) == 0) {
        SetChainHead(&g->registration);
        fn(context);
    }
    SetChainHead(guard.registration.next);
    return guard.code;
}

#else

unsigned long CallCatchingFaults(GuardedCall fn, void* context) {
    fn(context);
    return 0;
}

#endif

std::string FaultText(unsigned long code) {
    struct Named {
        unsigned long code;
        const char* name;
    };
    static constexpr Named kNames[] = {
        {0xC0000005UL, "an access violation"},
        {0xC0000094UL, "an integer division by zero"},
        {0xC0000095UL, "an integer overflow"},
        {0xC000001DUL, "an illegal instruction"},
        {0xC0000096UL, "a privileged instruction"},
        {0xC00000FDUL, "a stack overflow"},
        {0xC000008EUL, "a floating-point division by zero"},
        {0xC0000090UL, "an invalid floating-point operation"},
        {0x80000003UL, "a breakpoint"},
        {0xC0000006UL, "an in-page error"},
        {0xC0000025UL, "a non-continuable exception"},
    };
    char hex[16];
    std::snprintf(hex, sizeof hex, "0x%08lX", code);
    std::string text = std::string("exception ") + hex;
    for (const Named& n : kNames) {
        if (n.code == code) {
            text += std::string(", ") + n.name;
        }
    }
    return text;
}

}  // namespace tav
