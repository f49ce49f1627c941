// The Windows build keeps every string in UTF-8, as the native build does, and turns paths
// into UTF-16 at the system's wide-character calls, so that no name depends on the ANSI code
// page.
#pragma once

#if defined(_WIN32)

#include <string>

namespace tav {

std::wstring Widen(const std::string& utf8);
std::string Narrow(const wchar_t* utf16);

/// The system's text for an error code (GetLastError), without the line break it ends with;
/// an insert "%1" is replaced by `insert`.
std::string SystemMessage(unsigned long code, const std::string& insert = "");

}  // namespace tav

#endif
