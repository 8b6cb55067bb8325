#pragma once

// The tone and colour settings of one image. The default record is the identity: applying it
// changes no pixel. The record clamps nothing; the tone operations (Adjustments.h) say how
// out-of-range values act, and never modify a record.
//
// JSON form: an object whose keys are the field names. Writing emits every key, defaults too,
// and every curve list as stored. Reading takes each key on its own: an absent or null key gets
// its default, unknown keys are ignored, and a key of the wrong type (or a curve point without
// "x" or "y") fails the whole read with a `Failure`. Stored records are written with
// `dump(2)`, whose keys come out sorted.

#include <vector>

#include <nlohmann/json.hpp>

struct AdjustmentState {
    // One control point of a tone curve, both coordinates nominally 0 (black) to 1 (white).
    struct CurvePoint {
        float x = 0;  // input level
        float y = 0;  // output level
        bool operator==(const CurvePoint&) const = default;
    };

    // Ranges are those of the tone panel's controls; the record accepts any float.
    float blackPoint = 0;     // 0..120, input black level on the 0..255 scale
    float whitePoint = 255;   // 135..255, input white level
    float gamma = 1;          // 0.25..4, midtone gamma, applied as 1/gamma when above 0 and not 1
    float outputBlack = 0;    // kept and compared, read by no tone operation
    float outputWhite = 255;  // kept and compared, read by no tone operation
    float saturation = 1;     // 0..2, factor about the pixel's luma; 0 gives gray
    float vibrance = 0;       // -1..1, extra saturation weighted toward weakly coloured pixels
    // [0] master, [1] red, [2] green, [3] blue; any number of lists, an empty or missing list is
    // the identity curve, points in any order of x.
    std::vector<std::vector<CurvePoint>> curves = std::vector<std::vector<CurvePoint>>(4);
    float exposure = 0;           // -5..5 stops
    float contrast = 0;           // -100..100 percent
    float whites = 0;             // -100..100 percent
    float blacks = 0;             // -100..100 percent
    float highlights = 0;         // -100..100 percent, local (neighbourhood-guided)
    float shadows = 0;            // -100..100 percent, local
    float warmth = 0;             // -100..100, 0.2 % of the red and blue gains per unit
    float tint = 0;               // -100..100, 0.2 % of the green gain per unit
    float splitShadowHue = 220;   // degrees, wrapped into 0..360 when used
    float splitShadowSat = 0;     // 0..100 percent
    float splitHighlightHue = 40; // degrees
    float splitHighlightSat = 0;  // 0..100 percent
    float splitBalance = 0;       // -100..100; pivot = 0.5 + splitBalance / 200 x 0.8

    // Member-wise with ordinary float equality: -0 equals 0, a NaN field is unequal.
    bool operator==(const AdjustmentState&) const = default;

    bool isIdentity() const { return *this == AdjustmentState(); }
    bool lightActive() const;      // exposure, contrast, whites, blacks, highlights or shadows set
    bool localToneActive() const;  // highlights or shadows set
    bool splitActive() const;      // a split strength set
    bool levelsActive() const;     // input levels or gamma moved (output levels not counted)
    bool colorActive() const;      // saturation, vibrance, warmth or tint moved
    bool curvesActive() const;     // any curve list, of any index, holds a point
    bool hasChannelCurve() const;  // any list after the master holds a point
    bool addsColor() const;        // a channel curve or a split tone: colour into a gray picture

    // Rounds every field to the precision the tone panel shows (two decimals for gamma,
    // saturation, vibrance and exposure, whole numbers otherwise; halves away from zero; output
    // levels and curves untouched) and resets split-tone values that have no effect.
    void normalize();
    AdjustmentState normalized() const;
};

void to_json(nlohmann::json& json, const AdjustmentState::CurvePoint& point);
void from_json(const nlohmann::json& json, AdjustmentState::CurvePoint& point);
void to_json(nlohmann::json& json, const AdjustmentState& state);
void from_json(const nlohmann::json& json, AdjustmentState& state);
