/*
 * Converts between UTF-8 and UTF-16 by asking the system for the length, then filling a string of
 * that size; SystemMessage uses Narrow to return error texts in UTF-8.
 */
#include "cli/io/win_text.h"

#include <windows.h>

namespace tav {

std::wstring Widen(const std::string& utf8) {
    // MultiByteToWideChar treats a length of zero as an error, so empty text returns early.
    if (utf8.empty()) {
        return {};
    }
    const int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), wide.data(), n);
    return wide;
}

std::string Narrow(const wchar_t* utf16) {
    const int n = WideCharToMultiByte(CP_UTF8, 0, utf16, -1, nullptr, 0, nullptr, nullptr);
    // With -1 as length the count includes the terminator: 1 means empty text, 0 a failed call.
    if (n <= 1) {
        return {};
    }
    std::string text(static_cast<std::size_t>(n - 1), '\0');
    WideCharToMultiByte(CP_UTF8, 0, utf16, -1, text.data(), n, nullptr, nullptr);
    return text;
}

std::string SystemMessage(unsigned long code, const std::string& insert) {
    wchar_t buffer[1024] = {};
    // The inserts are filled in here rather than by FormatMessage, which would read as many
    // arguments as the text names, whatever was passed.
    FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0, buffer,
                   sizeof buffer / sizeof buffer[0], nullptr);
    std::string text = Narrow(buffer);
    // The search resumes past the inserted text, so an insert that itself holds %1 cannot loop
    // forever.
    for (std::size_t at = text.find("%1"); at != std::string::npos; at = text.find("%1", at + insert.size())) {
        text.replace(at, 2, insert);
    }
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ' || text.back() == '.')) {
        text.pop_back();
    }
    // A failed lookup leaves the zeroed buffer empty, and the number is shown instead.
    return text.empty() ? "error " + std::to_string(code) : text;
}

}  // namespace tav
