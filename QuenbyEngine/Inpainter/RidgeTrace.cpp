// Ridge continuation past the stroke: the scratch is followed segment by segment along an arc
// predicted from its recent course, while its ridge stands clear of the film beside it and stays
// near the course the stroke set.

#include <cmath>
#include <limits>
#include <string>

#include "Platform/Log/DebugLog.h"
#include "QuenbyEngine/Inpainter/ScratchStrip.h"
#include "QuenbyEngine/Inpainter/Support.h"

namespace ScratchPath {

namespace {

using LineSupport::Sampler;
using LineSupport::unit;

// Column 20 lies on the station itself, so columns 0..40 are offsets of -20..+20 px along its
// normal.
constexpr int kPieceColumns = 41, kPieceCentre = 20;

// The normal is the heading turned by a quarter, (-sin, cos) against (cos, sin), so a positive
// offset lies on the same side at each station of a piece.
struct Station {
    Vec point;
    Vec normal;
};

// Both vectors hold one entry per measured station and have the same length. They are shorter than
// the prediction when it runs out of the picture, and empty when fewer than 20 stations fit.
struct Piece {
    std::vector<int> column;  // 0..40 per sampled station
    std::vector<double> strength;
};

// The ridge within +-15 px of the predicted stations shifted `shift` px across them.
Piece piece(double shift, const std::vector<Station>& stations, const Sampler& sampler, double sign) {
    Piece out;
    const double w = double(sampler.width), h = double(sampler.height);
    std::vector<Vec> bases;
    for (const Station& s : stations) {
        const Vec base = s.point + s.normal * shift;
        // Stopping at the first station off the picture, rather than skipping it, keeps bases a
        // prefix of stations, so index i means the same station in both.
        if (base.x < 1 || base.y < 1 || base.x > w - 2 || base.y > h - 2) break;
        bases.push_back(base);
    }
    const int64_t n = int64_t(bases.size());
    if (n < 20) return out;
    std::vector<double> T(size_t(n * kPieceColumns));
    std::vector<double> column(static_cast<size_t>(n));
    for (int j = 0; j < kPieceColumns; ++j) {
        for (int64_t i = 0; i < n; ++i)
            column[size_t(i)] = sampler.lum(bases[size_t(i)] + stations[size_t(i)].normal * double(j - kPieceCentre));
        // The mean runs along the path within one column, which calms grain without blurring the
        // ridge across its width.
        const std::vector<double> smooth = LineSupport::runMean(column, 10);
        for (int64_t i = 0; i < n; ++i) T[size_t(i * kPieceColumns + j)] = smooth[size_t(i)];
    }
    // Contrast over columns 5..35: the ridge above both sides 5 px away.
    constexpr int kFirst = 5, kCount = 31;
    std::vector<double> g(size_t(n * kCount));
    for (int64_t i = 0; i < n; ++i) {
        const double* row = T.data() + i * kPieceColumns;
        for (int j = 0; j < kCount; ++j) {
            const int c = kFirst + j;
            // Taking the weaker side keeps a plain edge in the film from passing as a ridge: with
            // sign 1, a value of 100 between 90 and 98 scores 2, not 10.
            g[size_t(i * kCount + j)] = std::min(sign * (row[c] - row[c - 5]), sign * (row[c] - row[c + 5]));
        }
    }
    std::vector<double> startCost(kCount);
    // The cost is 0 on the predicted course and grows by 3 per px, to 45 at column 5 or 35, which
    // favours a track that starts where the last piece ended.
    for (int j = 0; j < kCount; ++j) startCost[size_t(j)] = 3.0 * std::abs(kFirst + j - kPieceCentre);
    const Track track = bestTrack(g, 1.0, n, kCount, startCost);
    out.column.resize(size_t(n));
    out.strength.resize(size_t(n));
    for (int64_t i = 0; i < n; ++i) {
        out.column[size_t(i)] = kFirst + track.column[size_t(i)];
        out.strength[size_t(i)] = g[size_t(i * kCount + track.column[size_t(i)])];
    }
    return out;
}

// An empty side answers infinity so that std::min takes the other side; the caller has to handle
// both being empty.
double meanOf(const std::vector<double>& v) {
    if (v.empty()) return std::numeric_limits<double>::infinity();
    double sum = 0;
    for (double x : v) sum += x;
    return sum / double(v.size());
}

std::string truncated(double v) { return std::to_string(int64_t(v)); }

}  // namespace

// Each round predicts an arc from the last points of work, measures the ridge on it and 35 px to
// either side, and accepts the first part of what it found. Only the new points are returned,
// without those of ridge, and the tail that never met the bar is cut off by finish.
std::vector<Vec> traceRidge(std::span<const Vec> ridge, bool cone, const Sampler& sampler, double sign,
                            double floor, const Inpainter::LineParams& params) {
    using InpaintSupport::format;
    // The headings below read back to work[M - 61]. Backing off never shortens work below A, so
    // this one check covers each later round.
    if (ridge.size() < 65) return {};
    const std::span<const Vec> A = ridge.size() > 80 ? ridge.last(80) : ridge;
    const int64_t count = int64_t(A.size());

    // The cone around the stroke's own curve.
    double coneAngle = 0, slope = std::numeric_limits<double>::infinity();
    // Without a cone the slope stays infinite, and the points ahead of E may then stray any
    // distance from the curve.
    if (cone) {
        coneAngle = params.coneAngle;
        if (coneAngle > 0) slope = std::tan(coneAngle * M_PI / 180);
    }

    // The stroke's own curve through its end E: q = b s + k s^2 along the chord u.
    const Vec E = A.back();
    const Vec u = unit(E - A[size_t(std::max<int64_t>(0, count - 61))]);
    double S2 = 0, S3 = 0, S4 = 0, Q1 = 0, Q2 = 0;
    for (const Vec& p : A) {
        const double s = (p - E).dot(u), q = (p.x - E.x) * u.y - (p.y - E.y) * u.x;
        S2 += s * s;
        S3 += s * s * s;
        S4 += s * s * s * s;
        Q1 += s * q;
        Q2 += s * s * q;
    }
    double b = 0, k = 0;
    // These are the normal equations of a least-squares fit without a constant term, so the curve
    // passes through E. A determinant near 0 leaves b and k at 0, the chord itself. The clamp on k
    // limits the bend to 3 px at 30 px along (900 / 300).
    const double det = S2 * S4 - S3 * S3;
    if (det > 0.000001) {
        b = (Q1 * S4 - S3 * Q2) / det;
        k = std::clamp((S2 * Q2 - S3 * Q1) / det, -1.0 / 300, 1.0 / 300);
    }

    const size_t limit = size_t(std::max<int64_t>(6000, std::max(sampler.width, sampler.height)));
    const bool dumping = params.pathDump.has_value();
    std::vector<Vec> ext, work(A.begin(), A.end());
    std::vector<double> strengths;
    // lastGood is a length of ext, not an index: the number of points up to the last one where the
    // running mean met the bar.
    size_t lastGood = 0;
    int64_t lastBackoff = -1;
    int retries = 0;
    bool straight = false;
    int countdown = 0;

    auto finish = [&] {
        size_t n = std::min(strengths.size(), lastGood);
        while (n > 0 && strengths[n - 1] < floor) --n;
        ext.resize(n);
        return ext;
    };

    while (ext.size() < limit) {
        const size_t M = work.size();
        const Vec end = work[M - 1];
        // The turn is the signed angle from the heading of the 30 steps before the last 30 to that
        // of the last 30. In straight mode the newer heading uses only the last 10 steps.
        const Vec d1 = unit(work[M - 31] - work[M - 61]);
        const Vec d2 = straight ? unit(end - work[M - 11]) : unit(end - work[M - 31]);
        const double turn = std::atan2(d1.x * d2.y - d1.y * d2.x, d1.x * d2.x + d1.y * d2.y);

        int length = 30, accept = 15, nextCountdown = countdown - 1;
        double delta = 0;
        if (!straight) {
            // Normally 60 stations are predicted and 30 accepted, so the track sees beyond what it
            // commits. After a backoff the countdown of 3 gives three short rounds of 30 and 15,
            // the first of them straight.
            if (countdown == 0) {
                length = 60;
                accept = 30;
                nextCountdown = 0;
            }
            // Half the recent turn is spread over 30 px, and limited to 0.0025 rad per px either
            // way: a turn of 0.09 gives 0.0015.
            delta = turn <= -0.15 ? -0.0025 : std::min(turn, 0.15) * 0.5 / 30;
        }
        if (dumping)
            dlog("linetrace: at " + truncated(end.x) + "," + truncated(end.y) + " heading " +
                 format("%.1f", std::atan2(d2.y, d2.x) * 180 / M_PI) + " turn/20px " + format("%.3f", turn));

        std::vector<Station> stations;
        stations.reserve(size_t(length));
        double theta = std::atan2(d2.y, d2.x) + delta;
        Vec at = end;
        for (int i = 0; i < length; ++i) {
            if (i > 0) theta += delta;
            at = at + Vec{std::cos(theta), std::sin(theta)};
            stations.push_back({at, {-std::sin(theta), std::cos(theta)}});
        }

        const Piece centre = piece(0, stations, sampler, sign);
        if (centre.column.size() < 20) return finish();
        const Piece left = piece(-35, stations, sampler, sign), right = piece(35, stations, sampler, sign);
        double base = std::min(meanOf(left.strength), meanOf(right.strength));
        if (left.strength.empty() && right.strength.empty()) base = 0;
        // The bar rises with the contrast found beside the ridge, so busy film demands more.
        // Leaving floor aside, a base of 1 gives 3, a base of 2 gives 4.5 and a base of 5 gives
        // 7.5.
        const double bar = std::max({std::min(3 * base, 4.5), 1.5 * base, floor});
        const bool shortStrip = int64_t(centre.column.size()) < length;
        // A strip cut short by the picture's edge is used to its end, since no further round
        // follows it.
        const size_t K = shortStrip ? centre.column.size() : size_t(accept);

        bool backedOff = false;
        for (size_t i = 0; i < K; ++i) {
            const Vec q = stations[i].point + stations[i].normal * double(centre.column[i] - kPieceCentre);
            const double s = (q - E).dot(u), a = (q.x - E.x) * u.y - (q.y - E.y) * u.x;
            // The nearer of the tangent line and the parabola counts, so a scratch that
            // straightens out is not stopped for leaving the bend.
            const double dev = std::min(std::fabs(a - b * s), std::fabs(a - (k * s * s + b * s)));
            // Testing s > 0 first also keeps an infinite slope from being multiplied by 0, which
            // would give NaN.
            const double allowed = s > 0 ? std::max(16.0, slope * s) : 16.0;
            if (dev > allowed) {
                dlog("linepath: trace stops at " + truncated(q.x) + "," + truncated(q.y) + ": " + truncated(dev) +
                     " px off the stroke's own curve at " + truncated(s) + " px along (cone " + truncated(coneAngle) +
                     "\u00b0)");
                return finish();
            }
            // ext and strengths stay equally long and work is A followed by ext; the backoff below
            // must cut all three together.
            ext.push_back(q);
            work.push_back(q);
            strengths.push_back(centre.strength[i]);
            const size_t window = std::min<size_t>(40, strengths.size());
            double mean40 = 0;
            for (size_t j = strengths.size() - window; j < strengths.size(); ++j) mean40 += strengths[j];
            mean40 /= double(window);
            if (mean40 >= bar) lastGood = ext.size();
            if (mean40 < bar && ext.size() > lastGood + 40) {
                // With lastGood at 100 the check fails at 141 points; 60 are kept and the trace
                // sets out again in a straight line. There are at most three retries in all, and
                // none twice running from the same lastGood.
                if (int64_t(lastGood) != lastBackoff && lastGood > 0 && retries < 3) {
                    const size_t keep = lastGood > 40 ? lastGood - 40 : 0;
                    ext.resize(keep);
                    strengths.resize(keep);
                    work.resize(A.size() + keep);
                    ++retries;
                    lastBackoff = int64_t(lastGood);
                    lastGood = keep;
                    straight = true;
                    countdown = 3;
                    backedOff = true;
                    break;
                }
                dlog("linepath: trace stops at " + truncated(q.x) + "," + truncated(q.y) + ": ridge " +
                     format("%.1f", mean40) + " under bar " + format("%.1f", bar) + " (film beside it " +
                     format("%.1f", base) + ")");
                return finish();
            }
        }
        // Skipping the end of the loop preserves the straight mode and countdown that the backoff
        // has just set.
        if (backedOff) continue;
        if (shortStrip) return finish();
        straight = false;
        countdown = nextCountdown;
    }
    return finish();
}

}  // namespace ScratchPath
