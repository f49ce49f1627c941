#include "host/plugin.h"

TAV_HOST_ENTRY BOOL TAV_CDECL FilterWndProc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam,
                                            void* /*editp*/, FILTER* /*fp*/) {
    switch (message) {
        case WM_KEYDOWN:
        case WM_KEYUP:
        case WM_MOUSEWHEEL:
            // The settings window has no use for keys or the wheel; the editor's main window,
            // its owner, does. Sent, not posted, so that the owner has acted before we return.
            SendMessageA(GetWindow(hwnd, GW_OWNER), message, wparam, lparam);
            break;
        default:
            break;
    }
    return FALSE;
}
