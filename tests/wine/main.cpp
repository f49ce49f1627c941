// The Windows test host: loads the built brenthal.auf as the editor would and checks it from
// the outside. Usage: wine_host_tests GROUP DLL [FRAME_REFERENCE]
#include <cstdio>
#include <cstring>

#include "tests/wine/groups.h"
#include "tests/wine/harness.h"

int main(int argc, char** argv) {
    using namespace tav::wine;
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s GROUP DLL [FRAME_REFERENCE]\n", argv[0]);
        return 2;
    }
    Args args;
    args.dll = WindowsPath(argv[2]);
    if (argc > 3) {
        args.reference = WindowsPath(argv[3]);
    }
    struct Group {
        const char* name;
        int (*run)(const Args&);
    };
    const Group groups[] = {
        {"record", RunRecordGroup}, {"first-call", RunFirstCallGroup}, {"sync", RunSyncGroup},
        {"forward", RunForwardGroup}, {"frames", RunFramesGroup},       {"version", RunVersionGroup},
    };
    for (const Group& g : groups) {
        if (std::strcmp(argv[1], g.name) == 0) {
            const int rc = g.run(args);
            const int failures = FailureCount();
            std::printf("%s: %d failed checks\n", g.name, failures);
            return rc != 0 || failures != 0 ? 1 : 0;
        }
    }
    std::fprintf(stderr, "unknown group %s\n", argv[1]);
    return 2;
}
