// The registration record as the host reads it, and the labels as the host shows them.
#include <gtest/gtest.h>

#include <iconv.h>

#include <array>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "host/plugin.h"
#include "host/settings.h"
#include "sdk/proc_info.h"
#include "tests/host/fake_win32.h"

namespace {

/// Decodes zero-terminated CP932 bytes to UTF-8; empty on any conversion error.
std::string Cp932ToUtf8(const char* text) {
    // iconv_open reports failure as (iconv_t)-1, not as null, hence the cast in the check.
    iconv_t cd = iconv_open("UTF-8", "CP932");
    if (cd == reinterpret_cast<iconv_t>(-1)) {
        ADD_FAILURE() << "iconv has no CP932";
        return {};
    }
    // A copy, because iconv wants a writable char pointer and moves src along it.
    std::string in(text);
    // UTF-8 needs at most 4 bytes per character and a CP932 character takes at least one byte, so
    // this is room enough; the extra 4 keep it non-empty. The 7 bytes of a label like "Cb 水平" get
    // 32.
    std::vector<char> out(in.size() * 4 + 4);
    char* src = in.data();
    std::size_t src_left = in.size();
    char* dst = out.data();
    std::size_t dst_left = out.size();
    const std::size_t r = iconv(cd, &src, &src_left, &dst, &dst_left);
    // Closed before the result is looked at, so the early return below leaves no descriptor open.
    iconv_close(cd);
    // Bytes left in src mean the text broke off inside a character or failed to convert.
    if (r == static_cast<std::size_t>(-1) || src_left != 0) {
        ADD_FAILURE() << "not valid CP932: " << testing::PrintToString(in);
        return {};
    }
    // What was written is the size less what is left: 9 bytes of 32 for that label, with dst_left
    // at 23.
    return std::string(out.data(), out.size() - dst_left);
}

// The record holds CP932 bytes while the expected texts stand in this source as UTF-8, so each
// label is converted before comparing.
TEST(Registration, LabelsAreTheJapaneseTextInCp932) {
    struct Label {
        const char* bytes;
        const char* utf8;
    };
    const FILTER_DLL* f = GetFilterTable();
    const Label labels[] = {
        {f->track_name[TRACK_CB_H], "Cb 水平"},
        {f->track_name[TRACK_CR_H], "Cr 水平"},
        {f->track_name[TRACK_CB_V], "Cb 垂直"},
        {f->track_name[TRACK_CR_V], "Cr 垂直"},
        {f->check_name[CHECK_EDGE_FILL], "端の色で塗りつぶす"},
        {f->check_name[CHECK_SYNC], "Cb,Cr を同期する"},
        {f->name, "Tavrelin"},
        {f->information, "Tavrelin version 0.5.5 by Ostrevan"},
    };
    for (const Label& l : labels) {
        SCOPED_TRACE(l.utf8);
        ASSERT_NE(l.bytes, nullptr);
        EXPECT_EQ(Cp932ToUtf8(l.bytes), l.utf8);
    }
}

TEST(Registration, EveryField) {
    const FILTER_DLL* f = GetFilterTable();
    EXPECT_EQ(f->flag, 0x00080400);
    EXPECT_EQ(f->x, 0);
    EXPECT_EQ(f->y, 0);
    EXPECT_STREQ(f->name, "Tavrelin");
    ASSERT_EQ(f->track_n, 4);
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(f->track_default[i], 0);
        EXPECT_EQ(f->track_s[i], -128);
        // Both ends are values of the slider: 257 of them, the largest 128, not 127.
        EXPECT_EQ(f->track_e[i], 128);
        EXPECT_EQ(f->track_e[i] - f->track_s[i] + 1, 257);
    }
    ASSERT_EQ(f->check_n, 2);
    EXPECT_EQ(f->check_default[CHECK_EDGE_FILL], 0);
    EXPECT_EQ(f->check_default[CHECK_SYNC], 0);
    EXPECT_EQ(f->func_proc, &FilterProc);
    EXPECT_EQ(f->func_init, &FilterInit);
    EXPECT_EQ(f->func_exit, nullptr);
    EXPECT_EQ(f->func_update, &FilterUpdate);
    EXPECT_EQ(f->func_WndProc, &FilterWndProc);
    EXPECT_STREQ(f->information, "Tavrelin version 0.5.5 by Ostrevan");

    EXPECT_EQ(f->track, nullptr);
    EXPECT_EQ(f->check, nullptr);
    EXPECT_EQ(f->ex_data_ptr, nullptr);
    EXPECT_EQ(f->ex_data_size, 0);
    EXPECT_EQ(f->func_save_start, nullptr);
    EXPECT_EQ(f->func_save_end, nullptr);
    EXPECT_EQ(f->exfunc, nullptr);
    EXPECT_EQ(f->hwnd, nullptr);
    EXPECT_EQ(f->dll_hinst, nullptr);
    EXPECT_EQ(f->ex_data_def, nullptr);
    EXPECT_EQ(f->func_is_saveframe, nullptr);
    EXPECT_EQ(f->func_project_load, nullptr);
    EXPECT_EQ(f->func_project_save, nullptr);
    EXPECT_EQ(f->func_modify_title, nullptr);
    EXPECT_EQ(f->dll_path, nullptr);
    EXPECT_EQ(f->reserve[0], 0);
    EXPECT_EQ(f->reserve[1], 0);
}

TEST(Registration, SameRecordOnEveryCallAndUnchangedByIt) {
    FILTER_DLL* first = GetFilterTable();
    FILTER_DLL before;
    // Copies raw bytes so that memcmp can compare the padding too, which a member-wise copy need
    // not preserve.
    std::memcpy(&before, first, sizeof before);
    FILTER_DLL* second = GetFilterTable();
    EXPECT_EQ(first, second);
    EXPECT_EQ(std::memcmp(&before, second, sizeof before), 0);
}

TEST(Registration, DefaultsLeaveTheFrameAsItIs) {
    // A host starts every slider and box at its default; that filter must be a plain copy.
    const FILTER_DLL* reg = GetFilterTable();
    std::array<int, TRACK_COUNT> track{};
    std::array<int, CHECK_COUNT> check{};
    for (int i = 0; i < reg->track_n; ++i) {
        track[i] = reg->track_default[i];
    }
    for (int i = 0; i < reg->check_n; ++i) {
        check[i] = reg->check_default[i];
    }
    // A copy, so that the local track and check pointers do not end up in the shared record, where
    // EveryField expects null.
    FILTER fp = *reg;
    fp.track = track.data();
    fp.check = check.data();

    // Rows are max_w = 16 apart while 13 columns hold the picture, so a mix-up of width and row
    // step would show.
    constexpr int w = 13, h = 7, max_w = 16;
    std::mt19937 rng(1234);
    std::vector<PIXEL_YC> edit(max_w * h), temp(max_w * h);
    for (PIXEL_YC& p : edit) {
        p = {static_cast<short>(rng()), static_cast<short>(rng()), static_cast<short>(rng())};
    }
    // Kept apart from edit, so the comparison still has the input if the callback were to write
    // there.
    const std::vector<PIXEL_YC> input = edit;
    FILTER_PROC_INFO fpi = ProcInfoForFrame(edit.data(), temp.data(), w, h, max_w);
    ASSERT_EQ(fp.func_proc(&fp, &fpi), TRUE);
    // The callback exchanges the two buffers: the result lies in what was temp, even when nothing
    // moves.
    ASSERT_EQ(fpi.ycp_edit, temp.data());
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const PIXEL_YC& got = fpi.ycp_edit[y * max_w + x];
            const PIXEL_YC& want = input[y * max_w + x];
            ASSERT_TRUE(got.y == want.y && got.cb == want.cb && got.cr == want.cr) << "row " << y << " column " << x;
        }
    }
}

}  // namespace
