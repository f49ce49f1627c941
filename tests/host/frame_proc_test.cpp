// The frame callback as the host calls it: the sliders and the edge-fill box mapped onto the
// pass, the buffers exchanged, TRUE returned.
#include <gtest/gtest.h>

#include <vector>

#include "host/plugin.h"
#include "sdk/proc_info.h"
#include "tests/shift/pass_support.h"

namespace {

using tav::test::PassCase;

struct ProcCase {
    int edge_check;
    bool edge;
};

TEST(FilterProc, DispatchesOnEdgeFillAndExchanges) {
    for (const ProcCase pc : {ProcCase{0, false}, ProcCase{1, true}, ProcCase{-7, true}}) {
        SCOPED_TRACE(pc.edge_check);
        PassCase c = tav::test::RandomCase(5, 12);
        c.g = {9, 7, 11};
        c.input.resize(77);
        for (std::size_t i = 0; i < c.input.size(); ++i) {
            c.input[i] = {static_cast<short>(i), static_cast<short>(i * 37 % 101), static_cast<short>(i * 53 % 97)};
        }
        // Four different offsets, so that a slider mapped onto the wrong plane or axis shows;
        // the fills differ at these offsets.
        int track[4] = {9, -6, 10, -11};
        std::copy_n(track, 4, c.track);
        c.edge = pc.edge;
        const std::vector<PIXEL_YC> want = tav::test::ModelPass(c);
        c.edge = !pc.edge;
        ASSERT_NE(want, tav::test::ModelPass(c)) << "case does not tell the fills apart";

        std::vector<PIXEL_YC> edit = c.input;
        std::vector<PIXEL_YC> temp(edit.size());
        int check[2] = {pc.edge_check, 0};
        FILTER fp{};
        fp.track = track;
        fp.check = check;
        FILTER_PROC_INFO fpip = ProcInfoForFrame(edit.data(), temp.data(), 9, 7, 11);
        EXPECT_EQ(FilterProc(&fp, &fpip), TRUE);
        EXPECT_EQ(fpip.ycp_edit, temp.data());
        EXPECT_EQ(fpip.ycp_temp, edit.data());
        EXPECT_EQ(tav::test::FirstMismatch(fpip.ycp_edit, c.g, want), "");
        EXPECT_EQ(edit, c.input) << "input frame written";
    }
}

}  // namespace
