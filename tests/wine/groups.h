// The test groups of the Windows test host, one per ctest test so that each starts with the
// DLL freshly loaded.
#pragma once

#include <string>

namespace tav::wine {

struct Args {
    std::wstring dll;        ///< brenthal.auf, as a Windows path
    std::wstring reference;  ///< the native build's frame hashes
};

int RunRecordGroup(const Args& args);
int RunFirstCallGroup(const Args& args);
int RunSyncGroup(const Args& args);
int RunForwardGroup(const Args& args);
int RunFramesGroup(const Args& args);
int RunVersionGroup(const Args& args);

}  // namespace tav::wine
