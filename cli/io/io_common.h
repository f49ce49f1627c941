// What the native and the Windows file code share. io_common.cpp holds the parts that are the
// same on both; each build's io file supplies these few calls to its own system.
#pragma once

#include <string>

namespace tav {

/// Holds off what would stop the program part way (signals; console control events) while
/// one or more outputs are put in place, so that its message tells what became of them.
/// Not nested; called from one thread at a time.
void HoldStopEvents();
void ReleaseStopEvents();

/// Puts the file `from` in the place of `to`, replacing what is there; false on failure.
bool RenameOver(const std::string& from, const std::string& to);
void RemoveFile(const std::string& path);

/// "cannot write NAME: REASON", the reason from the C library's `err`; `reader_gone` names a
/// pipe whose reader has quit, whatever `err` the system gave for it.
std::string WriteErrorText(const std::string& name, int err, bool reader_gone);

}  // namespace tav
