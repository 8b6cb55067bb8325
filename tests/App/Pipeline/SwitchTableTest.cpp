// Each switch lands in its tuning record's field. The behaviour tests set the fields themselves;
// this table is where a switch's name and its field are checked to belong together.

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "App/Pipeline/Pipeline.h"
#include "Platform/Defaults/Defaults.h"
#include "Platform/Switches/Switches.h"
#include "QuenbyEngine/Detection/CatchlightGuard.h"
#include "QuenbyEngine/Detection/DetectionEngine.h"
#include "QuenbyEngine/Detection/Verifier.h"
#include "QuenbyEngine/Inpainter/InpaintParams.h"
#include "QuenbyEngine/SpotsVisualizer/SpotsVisualizer.h"
#include "QuenbyEngine/VovaDadudo/VovaDadudo.h"
#include "support/TestSupport.h"

namespace {

// One switch, the text to set it to, and a check of the records. The value has to differ in effect
// from the default, because the test first expects the check to fail without the switch. A name
// may appear in more than one row: the verifier threshold is checked once in the gate's own record
// with 0.9 and once in the pipeline's copy with 0.8.
struct Row {
    const char* name;
    // The raw text as it would stand in the environment; turning it into a number or a flag is
    // part of what is tested.
    const char* value;
    // Whether the records resolved now show the switch's effect.
    std::function<bool()> effect;
};

// These short functions ask for the record anew on each call and keep nothing. A record held in a
// variable would still show the state from before the switch was set.
DetectionParams detection() { return DetectionEngine::params(); }
Verifier::GateParams gate() { return Verifier::gateParams(); }
// The three arguments are the values used when no switch overrides them. The rows use 10, 150, 4
// and 150, none of which equals an argument, so a switch that had no effect could not pass by
// chance.
SpotsVisualizer::PinholeParams pinholes() { return SpotsVisualizer::pinholeParams(6, 80, 0.25f); }
VovaDadudo::LintParams lint() { return VovaDadudo::lintParams(false); }
// One record with a group for each part of the repair. A row names the group as well as the field,
// since a switch may reach several groups: QUENBY_NOGUIDE has to clear the guide in both the
// diffusion fill and the clones.
Inpainter::InpaintParams inpaint() { return Inpainter::resolvedParams(); }

// The value shows a field's default. A row with "0" and a negated check is for something that is
// on by default: without QUENBY_MIDPASS the field is true and the check false, and with "0" both
// turn round. Rows with "1" are mostly for things that are off. QUENBY_REFINE_TRACE breaks the
// pattern: it is set to "0" and still turns its fields on.
const std::vector<Row>& rows() {
    // Built on the first call and kept to the end of the program, so the returned reference stays
    // valid. The checks capture nothing and compare numbers exactly, so a literal needs the
    // field's own type: 0.9f for a float threshold, but 0.2 for a double. A new switch needs a row
    // here, with a value that is not its default.
    static const std::vector<Row> table{
        // Detection.
        {"QUENBY_MIDPASS", "0", [] { return !detection().midPass; }},
        {"QUENBY_FINE", "1", [] { return detection().fine == true; }},
        {"QUENBY_FINE_AUTO", "0", [] { return !detection().fineAuto; }},
        {"QUENBY_FINE_DIM", "6000", [] { return detection().fineDim == 6000; }},
        {"QUENBY_FINE_GAIN", "0.5", [] { return detection().fineGain == 0.5f; }},
        {"QUENBY_EDGEVETO", "1", [] { return detection().edgeVeto; }},
        {"QUENBY_LANCZOS_A", "3", [] { return detection().lanczosOrder == 3; }},
        {"QUENBY_BORDER_CARRY", "0", [] { return !detection().borderCarry; }},
        {"QUENBY_CATCHLIGHT", "0", [] { return !CatchlightGuard::params().enabled; }},
        {"QUENBY_DETECT_SRGB", "0", [] { return !Pipeline::detectParams().srgb; }},
        // The verifier gate and the pinhole sift.
        {"QUENBY_VERIFIER", "0", [] { return !gate().enabled; }},
        {"QUENBY_VERIFIER_THR", "0.9", [] { return gate().threshold == 0.9f; }},
        {"QUENBY_VERIFIER_LINES", "1", [] { return gate().askLines; }},
        {"QUENBY_VERIFIER_DUMP", "/tmp/dump", [] { return gate().dumpFolder == "/tmp/dump"; }},
        {"QUENBY_VERIFIER_THR", "0.8", [] { return Pipeline::detectParams().gate.threshold == 0.8f; }},
        {"QUENBY_PIN_MAXPX", "10", [] { return pinholes().maxPixels == 10; }},
        {"QUENBY_PIN_EXCESS", "150", [] { return pinholes().excess == 150; }},
        {"QUENBY_PIN_EXTENT", "4", [] { return pinholes().extent == 4; }},
        {"QUENBY_PIN_RINGEXCESS", "150", [] { return pinholes().ringExcess == 150; }},
        // The lint finder.
        {"QUENBY_LINT_GROUP", "2", [] { return lint().groupSize == 2; }},
        {"QUENBY_LINT_NOISE", "crop", [] { return lint().noiseOverCrop; }},
        {"QUENBY_LINTMAXAREA", "99", [] { return lint().maxArea == 99; }},
        {"QUENBY_LINTGATE", "5.5", [] { return lint().acceptSigma == 5.5; }},
        {"QUENBY_LINTASSERT", "0", [] { return !lint().assertion; }},
        {"QUENBY_LINTMINORITY", "inf", [] { return std::isinf(lint().minorityMargin); }},
        {"QUENBY_LINTUNCLIP", "1", [] { return lint().unclip; }},
        // The repair's routes and passes.
        {"QUENBY_FORCE_LAMA", "1", [] { return inpaint().routing.forceNetwork; }},
        {"QUENBY_BLEED", "0", [] { return !inpaint().routing.bleed; }},
        {"QUENBY_STRADDLE", "0", [] { return !inpaint().routing.straddle && !inpaint().level.toneGuard; }},
        {"QUENBY_STRADDLE_TONEGUARD", "0", [] { return !inpaint().level.toneGuard; }},
        {"QUENBY_STRADDLE_FLOOR", "0",
         [] {
             // Resolved once and read three times. The check is true only when the floor is off in
             // all three groups, so a switch that reached just one or two of them would fail the
             // row.
             const auto p = inpaint();
             return !p.routing.straddleFloor && !p.line.straddleFloor && !p.reheal.straddleFloor;
         }},
        {"QUENBY_SEGMENT_LEN", "100", [] { return inpaint().routing.segmentLength == 100; }},
        {"QUENBY_NOLEVEL", "1", [] { return !inpaint().routing.level; }},
        // Refinement and tightening.
        {"QUENBY_REFINE_TRACE", "0", [] { return inpaint().refine.trace && inpaint().tighten.haloDetail; }},
        {"QUENBY_REFINE_THIN", "0", [] { return !inpaint().refine.thin; }},
        {"QUENBY_REFINE_JOIN", "0", [] { return !inpaint().refine.join; }},
        {"QUENBY_REFINE_FULLBG", "1", [] { return inpaint().refine.fullBackground; }},
        {"QUENBY_HALO", "1", [] { return inpaint().tighten.haloLevel == 1; }},
        // The network fill.
        {"QUENBY_LAMA_PERSIDE", "1", [] { return inpaint().network.perSide; }},
        {"QUENBY_LAMA_LANES", "1", [] { return inpaint().network.lanes == 1; }},
        {"QUENBY_LAMA_FLIP", "0", [] { return !inpaint().network.flipReroll; }},
        {"QUENBY_LAMA_SURFACE", "1", [] { return inpaint().network.surface; }},
        {"QUENBY_LAMA_RAMPPATCH", "3", [] { return inpaint().network.rampPatch == 3; }},
        {"QUENBY_LAMA_RAMPWRITE", "1", [] { return inpaint().network.rampWrite; }},
        {"QUENBY_LAMA_RAMPTONE", "1", [] { return inpaint().network.rampTone; }},
        // Levels, tones and the post pass.
        {"QUENBY_LEVEL_PLANE", "0", [] { return !inpaint().level.plane; }},
        {"QUENBY_LEVEL_RINGTRUST", "0", [] { return !inpaint().level.ringTrust; }},
        {"QUENBY_LEVEL_HALO", "0", [] { return !inpaint().level.halo; }},
        {"QUENBY_NOSIDE", "1", [] { return inpaint().level.sideOff; }},
        {"QUENBY_SIDE_FILMONLY", "0", [] { return !inpaint().level.sideFilmOnly; }},
        {"QUENBY_SIDE_SOFT", "0", [] { return inpaint().level.sideSoftShare == 0; }},
        {"QUENBY_TRACE", "1", [] { return inpaint().level.trace && inpaint().grain.trace; }},
        {"QUENBY_SMALL2X_POST", "0", [] { return !inpaint().level.postPass; }},
        {"QUENBY_POST_LEVELCAP", "0", [] { return !inpaint().level.postCap; }},
        {"QUENBY_TONE_REBATESIDE", "0", [] { return !inpaint().level.toneFarSide; }},
        {"QUENBY_GT_SD", "2.5", [] { return inpaint().level.guidedDistSigma == 2.5f; }},
        // Grain.
        {"QUENBY_GRAINDIST", "0", [] { return !inpaint().grain.distribution; }},
        {"QUENBY_CHROMA_TONE", "1", [] { return inpaint().grain.chromaToTone; }},
        {"QUENBY_GRAIN_FULLFRAME", "1", [] { return inpaint().grain.fullFrameSigma; }},
        {"QUENBY_GRAIN_ROBUST_RHO", "0", [] { return !inpaint().grain.robustRho; }},
        {"QUENBY_GRAIN_SHAPE", "0", [] { return inpaint().grain.shape == 0; }},
        {"QUENBY_GRAINBAND", "3", [] { return inpaint().grain.tvBandPasses == 3; }},
        {"QUENBY_TV_LOCALGAIN", "0", [] { return !inpaint().grain.tvLocalGain; }},
        {"QUENBY_TONEGAIN", "0", [] { return !inpaint().grain.tvToneGain; }},
        {"QUENBY_MID", "1", [] { return inpaint().grain.tvMid; }},
        // The diffusion fill and the clones.
        {"QUENBY_NOGUIDE", "1", [] { return !inpaint().diffusion.guide && !inpaint().clone.guide; }},
        {"QUENBY_FRINGE", "0", [] { return !inpaint().diffusion.fringe; }},
        {"QUENBY_DIFFUSION_PLANE", "0", [] { return !inpaint().diffusion.plane; }},
        {"QUENBY_TRACE_DONOR", "", [] { return inpaint().clone.traceDonor; }},
        {"QUENBY_CLONE_PLANE", "0", [] { return !inpaint().clone.planeMatch; }},
        {"QUENBY_CLONE_CHROMA", "-1", [] { return inpaint().clone.chromaLimit == -1; }},
        {"QUENBY_SKIRT_FULLBLUR", "1", [] { return inpaint().clone.fullBlur; }},
        {"QUENBY_SOFTCLONE", "1", [] { return inpaint().clone.softRamp; }},
        // Lines.
        {"QUENBY_LEVEL_DETECTED_LINES", "0", [] { return !inpaint().line.levelDetected; }},
        {"QUENBY_LINE_MINSNR", "0", [] { return inpaint().line.minSnr == 0; }},
        {"QUENBY_LINE_CONE", "-4", [] { return inpaint().line.coneAngle == -4; }},
        {"QUENBY_LINEPATH_DUMP", "/tmp/trace.txt", [] { return inpaint().line.pathDump == "/tmp/trace.txt"; }},
        // The section re-heal: its referee and the rebate barrier.
        {"QUENBY_REHEAL_REFEREE_RATIO", "3", [] { return inpaint().reheal.refereeRatio == 3; }},
        {"QUENBY_REHEAL_PLAIN_REFEREE_RATIO", "1.5", [] { return inpaint().reheal.plainRefereeRatio == 1.5; }},
        {"QUENBY_REHEAL_PLAIN_ROUND", "0", [] { return !inpaint().reheal.plainRound; }},
        {"QUENBY_REHEAL_BRUSH_ROUND", "0.2", [] { return inpaint().reheal.brushRoundUpTo == 0.2; }},
        {"QUENBY_REBATE_MODEL", "0", [] { return !inpaint().reheal.rebateBarrier; }},
        {"QUENBY_BARRIER_SAMESIDE", "0", [] { return !inpaint().reheal.rebateBarrier; }},
        // The repair around the engine.
        {"QUENBY_NOPASS2", "1", [] { return Pipeline::repairSwitches().noPass2; }},
        {"QUENBY_DILATE", "3", [] { return Pipeline::repairSwitches().dilate == 3; }},
        {"QUENBY_PASS2_ANYWHERE", "1", [] { return Pipeline::repairSwitches().pass2Anywhere; }},
    };
    return table;
}

// Gives the table a known starting point: an own defaults file and no switch values remembered
// from other tests.
class SwitchTable : public ::testing::Test {
protected:
    void SetUp() override {
        // Keeps settings stored on the machine out of the records that are checked.
        Defaults::useStandardFileForTesting(dir_ / "defaults.json");
        // Switch values are read once and then remembered, so without this the records could
        // answer for the environment an earlier test had set.
        Switches::resetOnceForTesting();
    }
    // The last row's values must not be remembered into whichever test runs next in this process.
    void TearDown() override { Switches::resetOnceForTesting(); }
    TestSupport::TempDir dir_;
};

}  // namespace

TEST_F(SwitchTable, EachSwitchSetsItsField) {
    // Uses expectations that do not stop the test, so one run reports each row that is wrong, by
    // name.
    for (const Row& row : rows()) {
        Switches::resetOnceForTesting();
        // Proves that the row can fail. If the effect were already there by default, the second
        // check would pass even with a misspelt name. It also means the tests must run in an
        // environment where these switches are not set.
        EXPECT_FALSE(row.effect()) << row.name << " without the switch";
        {
            // The variable lasts only as long as this block. If it stayed set, later rows would
            // break: QUENBY_STRADDLE at "0" also turns the tone guard off, and the next row,
            // QUENBY_STRADDLE_TONEGUARD, expects the guard to be on before its own switch is set.
            TestSupport::ScopedEnv set(row.name, row.value);
            // The check above already made the switches read the environment, so the new value
            // would go unseen without a second reset.
            Switches::resetOnceForTesting();
            EXPECT_TRUE(row.effect()) << row.name << "=" << row.value;
        }
        // Forgets the row's value now that its variable is gone.
        Switches::resetOnceForTesting();
    }
}
