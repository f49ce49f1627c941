// The host's plug-in records, declared from its binary interface: 32-bit x86, every int,
// pointer and handle 4 bytes, no padding. The 32-bit Windows build proves every offset below;
// the native build keeps the field order so that the same sources compile and can be tested.
#pragma once

#include <cstddef>

#include "sdk/win32.h"

#if defined(_WIN32)
#define TAV_CDECL __cdecl
#define TAV_STDCALL __stdcall
#else
#define TAV_CDECL
#define TAV_STDCALL
#endif

// The host promises only 4-byte stack alignment when it calls back; code built with SSE may
// keep 16-byte values on the stack, so every function the host calls realigns on entry.
#if defined(__i386__)
#define TAV_HOST_ENTRY __attribute__((force_align_arg_pointer))
#else
#define TAV_HOST_ENTRY
#endif

/// One pixel of the host's YCbCr working format: y 0..4096 is black..white, cb and cr
/// -2048..2048 span the full colour range, and every 16-bit value may occur.
struct PIXEL_YC {
    short y;
    short cb;
    short cr;
};

/// What the host hands to the per-frame callback. Pixel (x, y) of a buffer is element
/// y * max_w + x; the frame is the first w pixels of the first h rows.
struct FILTER_PROC_INFO {
    int flag;
    PIXEL_YC* ycp_edit;  ///< the frame; on return, the frame the host takes
    PIXEL_YC* ycp_temp;  ///< a work frame of the same geometry
    int w;
    int h;
    int max_w;  ///< row stride of both buffers, in pixels
    int max_h;
    int frame;
    int frame_n;
    int org_w;
    int org_h;
    short* audiop;
    int audio_n;
    int audio_ch;
    void* pixelp;  ///< 3-byte b, g, r pixels
    void* editp;
    int yc_size;
    int line_size;
    int reserve[8];
};

struct FILTER;

/// The host's table of services. Only filter_window_update is called; the slots before it
/// (get_ycp_ofs .. is_recompress) are kept as placeholders so that it sits at offset 0x54.
struct EXFUNC {
    void* unused_services[21];
    BOOL(TAV_CDECL* filter_window_update)(FILTER* fp);
};

/// The filter's record. The host passes its own copy to every callback; the registration
/// record (FILTER_DLL) has the same fields in the same places.
struct FILTER {
    int flag;
    int x;
    int y;
    const char* name;
    int track_n;
    const char* const* track_name;
    const int* track_default;
    const int* track_s;
    const int* track_e;
    int check_n;
    const char* const* check_name;
    const int* check_default;
    BOOL(TAV_CDECL* func_proc)(FILTER* fp, FILTER_PROC_INFO* fpip);
    BOOL(TAV_CDECL* func_init)(FILTER* fp);
    BOOL(TAV_CDECL* func_exit)(FILTER* fp);
    BOOL(TAV_CDECL* func_update)(FILTER* fp, int status);
    BOOL(TAV_CDECL* func_WndProc)(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam, void* editp,
                                  FILTER* fp);
    int* track;
    int* check;
    void* ex_data_ptr;
    int ex_data_size;
    const char* information;
    BOOL(TAV_CDECL* func_save_start)(FILTER* fp, int s, int e, void* editp);
    BOOL(TAV_CDECL* func_save_end)(FILTER* fp, void* editp);
    EXFUNC* exfunc;
    HWND hwnd;
    HINSTANCE dll_hinst;
    void* ex_data_def;
    BOOL(TAV_CDECL* func_is_saveframe)(FILTER* fp, void* editp, int saveno, int frame, int fps, int edit_flag,
                                       int inter);
    BOOL(TAV_CDECL* func_project_load)(FILTER* fp, void* editp, void* data, int size);
    BOOL(TAV_CDECL* func_project_save)(FILTER* fp, void* editp, void* data, int* size);
    BOOL(TAV_CDECL* func_modify_title)(FILTER* fp, void* editp, int frame, char* title, int max_title);
    char* dll_path;
    int reserve[2];
};

using FILTER_DLL = FILTER;

#if defined(_WIN32) && defined(__i386__)
static_assert(sizeof(PIXEL_YC) == 6);
static_assert(offsetof(PIXEL_YC, y) == 0);
static_assert(offsetof(PIXEL_YC, cb) == 2);
static_assert(offsetof(PIXEL_YC, cr) == 4);

static_assert(sizeof(FILTER_PROC_INFO) == 0x68);
static_assert(offsetof(FILTER_PROC_INFO, flag) == 0x00);
static_assert(offsetof(FILTER_PROC_INFO, ycp_edit) == 0x04);
static_assert(offsetof(FILTER_PROC_INFO, ycp_temp) == 0x08);
static_assert(offsetof(FILTER_PROC_INFO, w) == 0x0C);
static_assert(offsetof(FILTER_PROC_INFO, h) == 0x10);
static_assert(offsetof(FILTER_PROC_INFO, max_w) == 0x14);
static_assert(offsetof(FILTER_PROC_INFO, max_h) == 0x18);
static_assert(offsetof(FILTER_PROC_INFO, frame) == 0x1C);
static_assert(offsetof(FILTER_PROC_INFO, frame_n) == 0x20);
static_assert(offsetof(FILTER_PROC_INFO, org_w) == 0x24);
static_assert(offsetof(FILTER_PROC_INFO, org_h) == 0x28);
static_assert(offsetof(FILTER_PROC_INFO, audiop) == 0x2C);
static_assert(offsetof(FILTER_PROC_INFO, audio_n) == 0x30);
static_assert(offsetof(FILTER_PROC_INFO, audio_ch) == 0x34);
static_assert(offsetof(FILTER_PROC_INFO, pixelp) == 0x38);
static_assert(offsetof(FILTER_PROC_INFO, editp) == 0x3C);
static_assert(offsetof(FILTER_PROC_INFO, yc_size) == 0x40);
static_assert(offsetof(FILTER_PROC_INFO, line_size) == 0x44);
static_assert(offsetof(FILTER_PROC_INFO, reserve) == 0x48);

static_assert(offsetof(EXFUNC, filter_window_update) == 0x54);

static_assert(sizeof(FILTER) == 0x8C);
static_assert(offsetof(FILTER, flag) == 0x00);
static_assert(offsetof(FILTER, x) == 0x04);
static_assert(offsetof(FILTER, y) == 0x08);
static_assert(offsetof(FILTER, name) == 0x0C);
static_assert(offsetof(FILTER, track_n) == 0x10);
static_assert(offsetof(FILTER, track_name) == 0x14);
static_assert(offsetof(FILTER, track_default) == 0x18);
static_assert(offsetof(FILTER, track_s) == 0x1C);
static_assert(offsetof(FILTER, track_e) == 0x20);
static_assert(offsetof(FILTER, check_n) == 0x24);
static_assert(offsetof(FILTER, check_name) == 0x28);
static_assert(offsetof(FILTER, check_default) == 0x2C);
static_assert(offsetof(FILTER, func_proc) == 0x30);
static_assert(offsetof(FILTER, func_init) == 0x34);
static_assert(offsetof(FILTER, func_exit) == 0x38);
static_assert(offsetof(FILTER, func_update) == 0x3C);
static_assert(offsetof(FILTER, func_WndProc) == 0x40);
static_assert(offsetof(FILTER, track) == 0x44);
static_assert(offsetof(FILTER, check) == 0x48);
static_assert(offsetof(FILTER, ex_data_ptr) == 0x4C);
static_assert(offsetof(FILTER, ex_data_size) == 0x50);
static_assert(offsetof(FILTER, information) == 0x54);
static_assert(offsetof(FILTER, func_save_start) == 0x58);
static_assert(offsetof(FILTER, func_save_end) == 0x5C);
static_assert(offsetof(FILTER, exfunc) == 0x60);
static_assert(offsetof(FILTER, hwnd) == 0x64);
static_assert(offsetof(FILTER, dll_hinst) == 0x68);
static_assert(offsetof(FILTER, ex_data_def) == 0x6C);
static_assert(offsetof(FILTER, func_is_saveframe) == 0x70);
static_assert(offsetof(FILTER, func_project_load) == 0x74);
static_assert(offsetof(FILTER, func_project_save) == 0x78);
static_assert(offsetof(FILTER, func_modify_title) == 0x7C);
static_assert(offsetof(FILTER, dll_path) == 0x80);
static_assert(offsetof(FILTER, reserve) == 0x84);
#endif
