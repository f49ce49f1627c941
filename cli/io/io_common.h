// What the native and the Windows file code share. io_common.cpp holds the parts that are the
// same on both; each build's io file supplies these few calls to its own system.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>

namespace tav {

/// The size of a stream's buffer: large, so that a frame moves in few system calls.
constexpr std::size_t kStreamBuffer = std::size_t{1} << 20;

/// Holds off what would stop the program part way (signals; console control events) while
/// one or more outputs are put in place, so that its message tells what became of them.
/// Not nested; called from one thread at a time.
void HoldStopEvents();
void ReleaseStopEvents();

/// Called with stop events held, once the run's last output is in place: a stop that comes
/// after it ends the program with success, the work being done.
void MarkRunSucceeded();

/// Puts the file `from` in the place of `to`, replacing what is there; false on failure.
bool RenameOver(const std::string& from, const std::string& to);
void RemoveFile(const std::string& path);

/// Tells the stop handler that the temporary file in `slot` is no longer its to remove; a
/// slot below 0 is none.
void DisarmTempSlot(int slot);

/// The most to hand the stream `file` at once, at most kStreamBuffer.
std::size_t WritePiece(std::FILE* file);

/// "cannot write NAME: REASON", the reason from the C library's `err`; `reader_gone` names a
/// pipe whose reader has quit, whatever `err` the system gave for it.
std::string WriteErrorText(const std::string& name, int err, bool reader_gone);

}  // namespace tav
