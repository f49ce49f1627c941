/*
 * Turns a finished chroma measurement into what the user reads: a JSON object, a text report with
 * a ready command line, and the one-line message for automatic correction. The JSON and the report
 * get their corrections from ChooseOffsets, while AutoMessage is handed such a choice by its
 * caller; in both texts the doubt flags decide which axes are explained as left at 0. Shared
 * helpers phrase the frames measured, the cuts crossed and a likely siting mismatch. Axis arrays
 * run cb h, cb v, cr h, cr v, so index i belongs to plane i / 2 and is vertical when odd.
 */
#include "cli/run/estimate_report.h"

#include <array>
#include <cmath>
#include <cstdio>

#include "estimate/decide.h"

namespace tav {

namespace {

const char* const kPlaneNames[2] = {"Cb", "Cr"};

std::string Number(double v, int decimals) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.*f", decimals, v == 0.0 ? 0.0 : v);
    return buf;
}

}  // namespace

// Combines the frames used, the stretch they came from and the clip's length. With 60 frames used
// of 5000, a span of 0 gives "60 frames spread over 5000", a span of 300 gives "60 frames spread
// over the first 300 of 5000", and a span of 60 gives "the first 60 frames of 5000".
std::string FramesMeasured(const ChromaEstimate& e) {
    const std::string count = std::to_string(e.frames_used) + (e.frames_used == 1 ? " frame" : " frames");
    std::string text = e.uncounted ? "the first " + count : count;
    // An unknown total, or one no larger than the frames used, adds nothing, as there is no longer
    // clip to set them against.
    if (e.frames_total && *e.frames_total > e.frames_used) {
        const std::string total = std::to_string(*e.frames_total);
        if (e.frames_spanned == 0) {
            text += " spread over " + total;
        } else if (e.frames_spanned > e.frames_used) {
            text += " spread over the first " + std::to_string(e.frames_spanned) + " of " + total;
        } else {
            // Assigned rather than appended, so that "the first" is not said twice when the text
            // already begins with it.
            text = "the first " + count + " of " + total;
        }
    }
    if (e.uncounted) {
        text += " (the file's FRAME lines are not all alike, so its frames could not be counted to spread the "
                "measure over them)";
    }
    // The budget is held in bytes; the shift by 20 divides by 1048576 and rounds down, so
    // 268435456 prints as 256 MiB.
    if (e.capped_at) {
        text += ", as many of the " + std::to_string(e.frames_asked) + " asked as fit the memory budget for measuring (" +
                std::to_string(*e.capped_at >> 20) + " MiB)";
    }
    return text;
}

// Builds four lists in one pass, each with cb before cr and horizontal before vertical. "offsets"
// corrects every shift as read, while "apply" holds what ChooseOffsets let through, so an axis may
// be nonzero in the first and 0 in the second.
std::string EstimateJson(const estimate::Result& r) {
    const estimate::PlaneEstimate* planes[2] = {&r.cb, &r.cr};
    const char* names[2] = {"cb", "cr"};
    const AutoOffsets chosen = ChooseOffsets(r);
    std::string offsets, displacement, confidence, apply;
    for (int p = 0; p < 2; ++p) {
        const estimate::PlaneEstimate& e = *planes[p];
        const std::string sep = p == 0 ? "" : ", ";
        offsets += sep + "\"" + names[p] + "\": [" + std::to_string(estimate::CorrectionOf(e.h.shift)) + ", " +
                   std::to_string(estimate::CorrectionOf(e.v.shift)) + "]";
        displacement += sep + "\"" + names[p] + "\": [" + Number(e.h.shift, 3) + ", " + Number(e.v.shift, 3) + "]";
        confidence += sep + "\"" + names[p] + "\": [" + Number(e.h.confidence, 2) + ", " + Number(e.v.confidence, 2) + "]";
        apply += sep + "\"" + names[p] + "\": [" + std::to_string(chosen.value[2 * p]) + ", " +
                 std::to_string(chosen.value[2 * p + 1]) + "]";
    }
    // The text must end in a closing brace and one newline: the overload for ChromaEstimate cuts
    // exactly these characters to add members of its own.
    return "{\"offsets\": {" + offsets + "},\n \"displacement\": {" + displacement + "},\n \"confidence\": {" +
           confidence + "},\n \"apply\": {" + apply + "}}\n";
}

std::string EstimateJson(const ChromaEstimate& e) {
    std::string object;
    if (!e.by_fields) {
        object = EstimateJson(e.result);
    } else {
        std::string top = EstimateJson(e.field[0]), bottom = EstimateJson(e.field[1]);
        // Each object ends in a newline, dropped here so that the comma or the bracket follows its
        // brace directly.
        top.pop_back();
        bottom.pop_back();
        object = "{\"fields\": [" + top + ",\n " + bottom + "]}\n";
    }
    if (e.siting) {
        object.resize(object.size() - 2);  // its closing brace and newline
        object += std::string(",\n \"siting\": \"") + SitingName(*e.siting) + "\"}\n";
    }
    // This works after the siting step because that step puts back the brace and newline it cut.
    // The first brace of the new ending closes longest_shot, the second the whole object.
    // answer_shot must be a valid index whenever shots is not empty.
    if (!e.shots.empty()) {
        const MeasuredShot& s = e.shots[e.answer_shot];
        object.resize(object.size() - 2);
        object += ",\n \"longest_shot\": {\"first\": " + std::to_string(s.first) + ", \"last\": " + std::to_string(s.last) +
                  ", \"frames_measured\": " + std::to_string(s.measured) +
                  ", \"shots\": " + std::to_string(e.shots.size()) + "}}\n";
    }
    return object;
}

// The shots must be in clip order, since the range runs from the first frame of the front one to
// the last frame of the back one. `scenes` completes the sentence after "--scenes", so it has to
// start with a verb.
std::string CutNote(const ChromaEstimate& e, const char* scenes) {
    if (e.shots.empty()) {
        return {};
    }
    const MeasuredShot& s = e.shots[e.answer_shot];
    return "the clip cuts: frames " + std::to_string(e.shots.front().first) + " to " +
           std::to_string(e.shots.back().last) + " hold " + std::to_string(e.shots.size()) +
           " shots, and the offsets are those of the longest alone, frames " + std::to_string(s.first) + " to " +
           std::to_string(s.last) + " (" + std::to_string(s.measured) + " of them measured); --scenes " + scenes;
}

// Works out, for each other siting, the shift it would cause if read as the assumed one, and
// compares that with what the planes read. The first siting that fits is named, so the order of
// the list settles a tie. Without a siting or any measured frame there is nothing to compare.
std::string SitingHint(const ChromaEstimate& e) {
    if (!e.siting || e.frames_used == 0) {
        return {};
    }
    const estimate::ChromaGrid assumed = GridOf(e.layout, *e.siting);
    // The second entry is read only for a measure by fields, when the first is replaced by the top
    // field; otherwise the loop below stops after one result.
    const estimate::Result* results[2] = {&e.result, &e.field[1]};
    if (e.by_fields) {
        results[0] = &e.field[0];
    }
    for (const ChromaSiting other : {ChromaSiting::Centre, ChromaSiting::Cosited, ChromaSiting::TopLeft}) {
        const estimate::ChromaGrid g = GridOf(e.layout, other);
        // Chroma that sits at `other` and is read as sitting where assumed looks moved by this.
        const double dx = assumed.site_x - g.site_x, dy = assumed.site_y - g.site_y;
        // A siting at the same position predicts no move, so no reading could tell it from the
        // assumed one. This also drops the assumed siting itself.
        if (dx == 0.0 && dy == 0.0) {
            continue;
        }
        // Only an axis the chroma is subsampled along can tell sitings apart: along the other,
        // what the planes read is the picture's own misregistration.
        const bool along_rows = e.layout.fx > 1, across_rows = e.layout.fy > 1;
        // One plane out of tolerance on one tested axis, in either field, rejects the siting.
        // Where dx is -0.5, a reading of -0.47 fits, being off by 0.03, and -0.40 does not, being
        // off by 0.10. A tested axis with an expected move of 0 must read close to 0 too.
        bool fits = true;
        for (int r = 0; r < (e.by_fields ? 2 : 1); ++r) {
            for (const estimate::PlaneEstimate* p : {&results[r]->cb, &results[r]->cr}) {
                fits = fits && (!along_rows || std::fabs(p->h.shift - dx) <= kSitingTolerance) &&
                       (!across_rows || std::fabs(p->v.shift - dy) <= kSitingTolerance);
            }
        }
        if (fits) {
            char where[64];
            // Only the axes that were tested are named, so the sentence claims no more than the
            // match showed.
            if (along_rows && across_rows) {
                std::snprintf(where, sizeof where, "%+.2f px right, %+.2f px down", dx, dy);
            } else if (along_rows) {
                std::snprintf(where, sizeof where, "%+.2f px right", dx);
            } else {
                std::snprintf(where, sizeof where, "%+.2f px down", dy);
            }
            return std::string("the chroma may be sited otherwise than ") +
                   (e.siting_given ? std::string("--siting ") + SitingName(*e.siting) : std::string("the input's tag")) +
                   " says: both planes sit " + where + ", as " + SitingName(other) + " chroma read as " +
                   SitingName(*e.siting) + " does; --siting " + SitingName(other) + " measures it so";
        }
    }
    return {};
}

// An axis with a nonzero correction is never marked uncertain. At a correction of 0, a proposed 1
// marks it; a proposed 0 marks it with a miss of 0.6 but not with one of 0.2, which counts as a
// real reading of no shift.
AutoOffsets ChooseOffsets(const estimate::Result& r) {
    AutoOffsets a{};
    const estimate::AxisEstimate* axes[4] = {&r.cb.h, &r.cb.v, &r.cr.h, &r.cr.v};
    // Decisions and axes are paired by index, so both must keep the same order.
    const std::array<estimate::Decision, 4> decided = estimate::Decide(r);
    for (int i = 0; i < 4; ++i) {
        const estimate::Decision& d = decided[i];
        a.value[i] = d.correction;
        a.uncertain[i] = d.correction == 0 && (d.proposed != 0 || axes[i]->miss >= 0.5);
    }
    return a;
}

namespace {

/// "--cb H,V; --cr H,V" as chosen, and the axes left at 0 added to `low`.
std::string Choice(const estimate::Result& r, const AutoOffsets& chosen, const bool explicit_plane[2], const char* where,
                   const char* field, std::string& low) {
    const estimate::AxisEstimate* axes[4] = {&r.cb.h, &r.cb.v, &r.cr.h, &r.cr.v};
    std::string text;
    for (int p = 0; p < 2; ++p) {
        text += std::string(p == 0 ? "" : "; ") + "--" + (p == 0 ? "cb" : "cr") + where + " ";
        // A plane set by hand shows no estimate and adds nothing to `low`, since its measured
        // offsets are not the ones used.
        if (explicit_plane[p]) {
            text += "as given";
            continue;
        }
        text += std::to_string(chosen.value[2 * p]) + "," + std::to_string(chosen.value[2 * p + 1]);
        for (int a = 0; a < 2; ++a) {
            const int i = 2 * p + a;
            if (chosen.uncertain[i]) {
                // The comma depends on `low` and not on this loop, so the entries of two calls
                // given the same string join into one list. The confidence is quoted only for a
                // positive score.
                low += std::string(low.empty() ? "" : ", ") + field + kPlaneNames[p] + (a == 0 ? " horizontal" : " vertical") +
                       (axes[i]->score > 0 ? " (confidence " + Number(axes[i]->confidence, 2) + ")" : " (nothing to measure)");
            }
        }
    }
    return text;
}

}  // namespace

// Uses the per-field results only when the caller also passes `bottom`; otherwise it words the
// single overall result. If `explicit_bottom` is null, the planes given by hand for the top field
// count as given for the bottom one too.
std::string AutoMessage(const ChromaEstimate& e, const AutoOffsets& chosen, const bool explicit_plane[2],
                        const AutoOffsets* bottom, const bool* explicit_bottom) {
    std::string text = "estimated on " + FramesMeasured(e);
    std::string low;
    if (e.by_fields && bottom != nullptr) {
        text += ", field by field: " + Choice(e.field[0], chosen, explicit_plane, "", "top field ", low) + "; " +
                Choice(e.field[1], *bottom, explicit_bottom != nullptr ? explicit_bottom : explicit_plane, "-bottom",
                       "bottom field ", low);
    } else {
        text += ": " + Choice(e.result, chosen, explicit_plane, "", "", low);
    }
    // Choice fills `low` as a side effect, so this has to come after the calls above.
    if (!low.empty()) {
        text += "; left at 0, too uncertain: " + low;
    }
    if (!e.shots.empty()) {
        text += "; " + CutNote(e, "corrects each shot by its own offsets");
    }
    return text;
}

namespace {

// `down` is the unit of the vertical figure: px for whole frames, lines within a field. The sign
// is always printed, so "-0.50 px right" means half a pixel to the left.
void PrintPlanes(const estimate::Result& r, const char* indent, const char* down) {
    const estimate::PlaneEstimate* planes[2] = {&r.cb, &r.cr};
    for (int p = 0; p < 2; ++p) {
        const estimate::PlaneEstimate& pe = *planes[p];
        std::printf("%s%s sits %+.2f px right, %+.2f %s down   (confidence %.2f horizontal, %.2f vertical)\n", indent,
                    kPlaneNames[p], pe.h.shift, pe.v.shift, down, pe.h.confidence, pe.v.confidence);
    }
}

// Gives the reason for each axis marked uncertain and stays silent on the others, including those
// whose 0 is a real reading. Index 3, for example, is named "Cr vertical".
void PrintUntrusted(const estimate::Result& r, const AutoOffsets& chosen, const char* where) {
    const estimate::AxisEstimate* axes[4] = {&r.cb.h, &r.cb.v, &r.cr.h, &r.cr.v};
    for (int i = 0; i < 4; ++i) {
        if (chosen.uncertain[i] && !(axes[i]->score > 0)) {
            // No more windows showed chroma that follows the luma than noise alone gives, or
            // the coarse search found a tie: what it read is not a measure at all.
            std::printf("  (%s%s %s left at 0: nothing to measure, no colour that follows the luma)\n", where,
                        kPlaneNames[i / 2], i % 2 == 0 ? "horizontal" : "vertical");
        } else if (chosen.uncertain[i]) {
            std::printf("  (%s%s %s left at 0: at confidence %.2f a correction is more likely to hurt than to help)\n",
                        where, kPlaneNames[i / 2], i % 2 == 0 ? "horizontal" : "vertical", axes[i]->confidence);
        }
    }
}

void PrintEstimate(const ChromaEstimate& e, bool json) {
    if (json) {
        std::fputs(EstimateJson(e).c_str(), stdout);
        return;
    }
    std::printf("Measured on %s%s", FramesMeasured(e).c_str(),
                e.by_fields ? ", field by field (vertical figures in field lines).\n" : ".\n");
    if (!e.shots.empty()) {
        const std::string cut = CutNote(e, "measures each shot on its own");
        std::printf("Note: %s.\n", cut.c_str());
    }
    if (e.siting) {
        std::printf("Chroma siting: %s, as %s.\n", SitingName(*e.siting),
                    e.siting_given ? "--siting says" : "the input's tag says");
    }
    const std::string hint = SitingHint(e);
    if (!hint.empty()) {
        // Said before the figures, which it explains.
        std::printf("Note: %s.\n", hint.c_str());
    }
    if (!e.by_fields) {
        PrintPlanes(e.result, "  ", "px");
        // The command carries a plain 0 for an uncertain axis; the lines printed after it say
        // which zeros come from doubt.
        const AutoOffsets chosen = ChooseOffsets(e.result);
        std::printf("Correction:\n  tavrelin apply --cb %d,%d --cr %d,%d INPUT OUTPUT\n", chosen.value[0], chosen.value[1],
                    chosen.value[2], chosen.value[3]);
        PrintUntrusted(e.result, chosen, "");
        return;
    }
    const char* names[2] = {"Top field", "Bottom field"};
    for (int f = 0; f < 2; ++f) {
        std::printf("  %s:\n", names[f]);
        PrintPlanes(e.field[f], "    ", "lines");
    }
    // Each field is decided on its own, so the two may differ, and one may leave an axis at 0 that
    // the other corrects.
    const AutoOffsets top = ChooseOffsets(e.field[0]), bottom = ChooseOffsets(e.field[1]);
    std::printf("Correction:\n  tavrelin apply --cb %d,%d --cr %d,%d --cb-bottom %d,%d "
                "--cr-bottom %d,%d INPUT OUTPUT\n",
                top.value[0], top.value[1], top.value[2], top.value[3], bottom.value[0], bottom.value[1], bottom.value[2],
                bottom.value[3]);
    // The prefix ends in a space because it is printed directly before the plane's name.
    PrintUntrusted(e.field[0], top, "top field ");
    PrintUntrusted(e.field[1], bottom, "bottom field ");
}

}  // namespace

void PrintEstimateText(const ChromaEstimate& estimate) { PrintEstimate(estimate, false); }

}  // namespace tav
