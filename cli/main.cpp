#include "cli/app.h"

#if defined(_WIN32)
#include <string>
#include <vector>

#include <windows.h>
// After windows.h, which it needs.
#include <shellapi.h>

#include "cli/io/win_text.h"

// The C runtime's argv is in the ANSI code page, which cannot hold every file name; the
// program takes its arguments in UTF-16 from the system and works in UTF-8.
int main(int, char**) {
    int argc = 0;
    wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &argc);
    if (wide == nullptr) {
        return 2;
    }
    std::vector<std::string> args;
    for (int i = 0; i < argc; ++i) {
        args.push_back(tav::Narrow(wide[i]));
    }
    LocalFree(wide);
    std::vector<char*> argv;
    for (std::string& a : args) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    return tav::RunTavrelin(argc, argv.data());
}
#else
int main(int argc, char** argv) { return tav::RunTavrelin(argc, argv); }
#endif
