// A plug-in of the filter's shape that misbehaves on demand, for the tests of tavrelin.exe
// --plugin. FAULTY_PLUGIN in the environment says how, as MODE or MODE@FRAME (1-based):
//   null@N   writes through a null pointer on frame N      div@N    divides by zero on frame N
//   raise@N  raises a foreign exception on frame N        init-null / init-div   the same in func_init
//   init-false  func_init returns FALSE                    inverted  slider 3's range runs backwards
//   probe    every frame faults inside IsBadWritePtr, which catches it itself
//   recurse@N  overflows the stack on frame N            attach-null  DllMain faults on loading
// Anything else: every frame passes through unchanged.
#include <windows.h>

#include <cstdlib>
#include <cstring>

#include "sdk/filter.h"

namespace {

constexpr int kTracks = 4;
constexpr int kChecks = 2;

char g_mode[64];
int g_frame = 0;  // 1-based frame that faults; 0: every frame

volatile int g_zero = 0;
int* volatile g_null = nullptr;

void ReadMode() {
    char text[64] = {};
    if (GetEnvironmentVariableA("FAULTY_PLUGIN", text, sizeof text) == 0) {
        return;
    }
    char* at = std::strchr(text, '@');
    if (at != nullptr) {
        *at = '\0';
        g_frame = std::atoi(at + 1);
    }
    std::memcpy(g_mode, text, sizeof g_mode);
}

bool Is(const char* mode) { return std::strcmp(g_mode, mode) == 0; }

/// Faults the way the mode names; false when the mode names no fault of this kind.
bool Fault(const char* null_mode, const char* div_mode, const char* raise_mode) {
    if (Is(null_mode)) {
        *g_null = 1;
    } else if (Is(div_mode)) {
        g_zero = 100 / g_zero;
    } else if (raise_mode != nullptr && Is(raise_mode)) {
        RaiseException(0xE0000001UL, EXCEPTION_NONCONTINUABLE, 0, nullptr);
    } else {
        return false;
    }
    return true;
}

// Each call keeps a buffer the compiler cannot drop, so the stack runs out.
// The depth limit is never reached, but keeps the compiler from calling it endless.
__attribute__((noinline)) int Recurse(int depth) {
    volatile char pad[4096];
    pad[depth % sizeof pad] = static_cast<char>(depth);
    return depth == 1 << 30 ? 0 : Recurse(depth + 1) + pad[0];
}

TAV_HOST_ENTRY BOOL TAV_CDECL Proc(FILTER*, FILTER_PROC_INFO* info) {
    if (g_frame == 0 || info->frame + 1 == g_frame) {
        Fault("null", "div", "raise");
        if (Is("recurse")) {
            g_zero = Recurse(0);
        }
    }
    if (Is("probe") && IsBadWritePtr(nullptr, 4) == 0) {
        return FALSE;
    }
    return TRUE;
}

TAV_HOST_ENTRY BOOL TAV_CDECL Init(FILTER*) {
    Fault("init-null", "init-div", nullptr);
    return Is("init-false") ? FALSE : TRUE;
}

const char* const kTrackNames[kTracks] = {"a", "b", "c", "d"};
const int kTrackDefault[kTracks] = {0, 0, 0, 0};
const int kTrackStart[kTracks] = {-128, -128, -128, -128};
const int kTrackEnd[kTracks] = {128, 128, 128, 128};
const int kTrackEndInverted[kTracks] = {128, 128, -128, 128};
const int kTrackStartInverted[kTracks] = {-128, -128, 128, -128};
const char* const kCheckNames[kChecks] = {"e", "f"};
const int kCheckDefault[kChecks] = {0, 0};

FILTER_DLL g_record;

}  // namespace

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, void*) {
    if (reason == DLL_PROCESS_ATTACH) {
        ReadMode();
        Fault("attach-null", "attach-div", nullptr);
    }
    return TRUE;
}

extern "C" FILTER_DLL* TAV_STDCALL GetFilterTable() {
    const bool inverted = Is("inverted");
    g_record.name = "Faulty";
    g_record.track_n = kTracks;
    g_record.track_name = kTrackNames;
    g_record.track_default = kTrackDefault;
    g_record.track_s = inverted ? kTrackStartInverted : kTrackStart;
    g_record.track_e = inverted ? kTrackEndInverted : kTrackEnd;
    g_record.check_n = kChecks;
    g_record.check_name = kCheckNames;
    g_record.check_default = kCheckDefault;
    g_record.func_proc = Proc;
    g_record.func_init = Init;
    return &g_record;
}
