// The windows' evidence combined into one shift per plane, and the confidence of each axis.
#pragma once

#include <vector>

#include "estimate/estimate.h"
#include "estimate/fits.h"

namespace tav::estimate {

/// Robust weighted combination of evidence (Cauchy weights on each window's Mahalanobis
/// distance, iterated). `start` seeds the iteration. Returns the shift and its covariance
/// (sandwich form, so it reflects how much the windows disagree, not only their count). With
/// `shared`, windows of one column, one row or one block of the picture may repeat each other's
/// evidence (every row alike, a frame given twice): the covariance then counts such a group as
/// the one piece of evidence it is, and `repeat_x`, `repeat_y` say how many times over the
/// windows repeat each other.
struct Combined {
    Vec2 shift;
    double cxx = 1e6, cxy = 0, cyy = 1e6;  ///< covariance, pixels squared
    double neff_x = 0, neff_y = 0;         ///< effective number of windows per axis
    double repeat_x = 1, repeat_y = 1;     ///< windows per independent one, per axis
    double info_x = 0, info_y = 0;
};
Combined Combine(const std::vector<Evidence>& evidence, Vec2 start, bool shared = false);

/// The share of the windows with luma structure that show more than chance (FitTarget::shown)
/// where the chroma is noise alone, about: the score is nothing up to it and whole from twice
/// it. Before the chroma's blur was counted, the fits' own test gave up to 0.35 % on the tune
/// split's grey pictures (4 to 15 windows a picture, agreeing well enough at 720x480 to score
/// like real readings of few windows) and no plane with chroma to follow under 3.9 %.
constexpr double kChanceShare = 0.005;

/// The raw measure of an axis, 0..1, from its standard error, the number of windows behind it,
/// how nearly another place matched as well in the coarse search (Coarse::rival_x, rival_y)
/// and the share of the windows fitted over that gave evidence at all. It orders axes from
/// doubtful to sure, but is no probability. A few windows in a thousand pass the fits' test on
/// chroma that is noise alone: up to that share the windows show nothing.
double ScoreOf(double error, double neff, double rival = 0.0, double share = 1.0);

/// The share of axes of a raw measure `score` whose shift lands within a quarter pixel of the
/// truth, and the share that are more than 1 pixel off: the raw measure calibrated, for an axis
/// along which the chroma has one sample per `sub` luma pixels.
double ConfidenceOfScore(double score, int sub = 1);
double MissOfScore(double score, int sub = 1);

/// How far a shift not missed typically sits from the truth, pixels (a normal deviation), from
/// its standard error: the standard error calibrated.
double SpreadOf(double error);

/// ConfidenceOfScore(ScoreOf(...)).
double ConfidenceOf(double error, double neff, double rival = 0.0, int sub = 1, double share = 1.0);

/// One axis' answer: its shift, standard error, independent windows, coarse rival and share of
/// windows that gave evidence, with the raw score and the figures calibrated for its grid (one
/// chroma sample per `sub` luma pixels along it).
AxisEstimate AxisOf(double shift, double error, double windows, double rival, int sub = 1, double share = 1.0);

}  // namespace tav::estimate
