// Calls into code the program does not trust (a plug-in DLL), so that a fault there ends the
// run with a message instead of a crash dialog or a debugger that waits for someone.
#pragma once

#include <string>

namespace tav {

/// What runs under the guard. It must not throw: a C++ exception leaving it would skip the
/// guard's own clean-up and leave the thread's chain of handlers pointing at a dead frame.
using GuardedCall = void (*)(void* context) noexcept;

/// Runs fn(context). Returns 0 when it returns; in the 32-bit Windows build, the code of a
/// structured exception that escaped it (0xC0000005 for an access violation), once the frames
/// it left have been unwound. Elsewhere faults are not caught, and the result is always 0.
unsigned long CallCatchingFaults(GuardedCall fn, void* context);

/// "exception 0xC0000005, an access violation", for messages.
std::string FaultText(unsigned long code);

}  // namespace tav
