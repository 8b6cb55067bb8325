/*
 * Checks the small JSON file that stores how a scan is viewed, and the decision whether a stored
 * view may still be used. stored() makes a view that holds by default, and the tests vary one
 * property at a time. Encoding, decoding and saving come first, then the table for chooseView,
 * then the preview stamp that chooseView compares to notice a changed preview. Decoding checks
 * only the types of the fields; whether the window's length and the version are acceptable is
 * decided in chooseView.
 */
#include <gtest/gtest.h>

#include "QuenbyEngine/DNGRepair/DNGRepair.h"
#include "support/DNGBuilder.h"
#include "support/LogCapture.h"
#include "support/TestSupport.h"

namespace {

using DNGRepair::Polarity;
using DNGRepair::View;

// A view without a copy, so the string must outlive it. A temporary passed inside one expression
// lives long enough, because decodeView is finished before that expression ends.
std::span<const uint8_t> bytes(const std::string& s) { return {reinterpret_cast<const uint8_t*>(s.data()), s.size()}; }

// The defaults describe a usable view: nine window values, version 3, no polarity mark, and the
// stamp "d|00" that most table rows give as the file's current one.
View stored(size_t windowSize = 9, std::optional<int64_t> version = 3, std::optional<bool> positive = std::nullopt,
            std::optional<std::string> stamp = "d|00") {
    View v;
    v.window.assign(windowSize, 1.5);
    v.version = version;
    v.positive = positive;
    v.stamp = stamp;
    return v;
}

TEST(ViewFile, EncodesCompactlyAndDecodesTolerantly) {
    View v = stored(9, 3, true, "2024|ab");
    v.look = nlohmann::json{{"gain", 2}};
    const std::string text = DNGRepair::encodeView(v);
    EXPECT_EQ(text.find('\n'), std::string::npos);
    // The whole view has to survive the round trip, including the free-form JSON of the look.
    EXPECT_EQ(DNGRepair::decodeView(bytes(text)), v);
    // A negative's view leaves "positive" out rather than writing false.
    v.positive = false;
    EXPECT_EQ(DNGRepair::encodeView(v).find("positive"), std::string::npos);

    // Six window values and a null look are accepted.
    EXPECT_EQ(DNGRepair::decodeView(bytes(R"({"window":[1,2,3,4,5,6],"look":null})"))->window.size(), 6u);
    // Even two window values decode, and 3.0 counts as the whole number 3, while 2.5 below is
    // rejected.
    EXPECT_EQ(DNGRepair::decodeView(bytes(R"({"window":[1,2],"version":3.0})"))->version, 3);
    // One missing window or one field of the wrong type rejects the whole view, rather than
    // dropping just that field. Broken or empty text gives an empty result and does not throw.
    for (const char* bad : {R"({"version":3})", R"({"window":"1,2"})", R"({"window":[1,"x"]})",
                            R"({"window":[1],"positive":"yes"})", R"({"window":[1],"version":2.5})",
                            R"({"window":[1],"stamp":4})", R"({"window":[1],"look":[1]})", "[1,2]", "{", ""})
        EXPECT_EQ(DNGRepair::decodeView(bytes(bad)), std::nullopt) << bad;
}

TEST(ViewFile, SaveIsAtomicAndIgnoresFailures) {
    TestSupport::TempDir dir;
    DNGRepair::saveView(stored(), dir / "scan.view");
    EXPECT_EQ(DNGRepair::decodeView(TestSupport::readFile(dir / "scan.view")), stored());
    // The folder does not exist, so nothing can be saved. The caller must not notice: losing a
    // view may not stop the work.
    EXPECT_NO_THROW(DNGRepair::saveView(stored(), dir / "missing" / "folder" / "scan.view"));
}

TEST(ViewFile, ChoosesWhetherAStoredViewHolds) {
    using DNGRepair::chooseView;
    struct Case {
        const char* name;
        std::optional<View> view;
        // Inputs in the order chooseView takes them: the host supplies its own render, hand work
        // already exists on this view, and a changed view may be saved.
        bool host, prior, save;
        // The stamp of the file's preview as it is now; empty when the file has none, and then the
        // view is not called stale.
        std::optional<std::string> current;
        // The polarity asked for. Empty accepts the view as it is.
        std::optional<Polarity> polarity;
        // Expected results. `changed` can be true while the view is refused, and `addStamp` asks
        // the caller to store the current stamp with a view that lacks one.
        bool use, changed, addStamp;
        // Compared as a whole, so both the order and the absence of lines matter.
        std::vector<std::string> log;
    };
    const std::string changed =
        "dng: f.dng the file's preview changed since its view was made (Update DNG Preview in the raw editor): view "
        "made again, with the file's crop";
    const std::string keptStale =
        "dng: f.dng keeps its view under hand work, although the file's preview changed since it was made";
    const std::string keptHost = "dng: f.dng keeps its view under hand work; the host's render is not used";
    // Without hand work a view is refused for another version, another polarity, a new preview
    // stamp or a host render. Hand work overrides all four, since the work was done on that
    // picture, but not a window of the wrong length: 8 values are refused, 6 and 9 pass. That is
    // why the stale row with 8 values logs both lines, first kept, then made again. A view without
    // a polarity mark counts as a negative, and `{}` in the stampless rows means no mark, not
    // false.
    const Case cases[] = {
        {"no view", std::nullopt, false, false, true, "d|00", std::nullopt, false, false, false, {}},
        {"current, undecided", stored(), false, false, true, "d|00", std::nullopt, true, false, false, {}},
        {"negative view, positive asked",
         stored(),
         false,
         false,
         true,
         "d|00",
         Polarity::positive,
         false,
         false,
         false,
         {}},
        {"positive view, positive asked",
         stored(9, 3, true),
         false,
         false,
         true,
         "d|00",
         Polarity::positive,
         true,
         false,
         false,
         {}},
        {"positive view, negative asked",
         stored(9, 3, true),
         false,
         false,
         true,
         "d|00",
         Polarity::negative,
         false,
         false,
         false,
         {}},
        {"version 2", stored(9, 2), false, false, true, "d|00", std::nullopt, false, false, false, {}},
        {"no version", stored(9, std::nullopt), false, false, true, "d|00", std::nullopt, false, false, false, {}},
        {"version 2 under prior work",
         stored(9, 2),
         false,
         true,
         true,
         "d|00",
         Polarity::positive,
         true,
         false,
         false,
         {}},
        {"six values", stored(6), false, false, true, "d|00", std::nullopt, true, false, false, {}},
        {"eight values under prior work", stored(8), false, true, true, "d|00", std::nullopt, false, false, false, {}},
        {"stale", stored(), false, false, true, "d|01", std::nullopt, false, true, false, {changed}},
        {"stale under prior work", stored(), false, true, true, "d|01", std::nullopt, true, false, false, {keptStale}},
        {"stale and refused under prior work",
         stored(8),
         false,
         true,
         true,
         "d|01",
         std::nullopt,
         false,
         true,
         false,
         {keptStale, changed}},
        {"host preview", stored(), true, false, true, "d|00", std::nullopt, false, false, false, {}},
        {"host preview, stale", stored(), true, false, true, "d|01", std::nullopt, false, true, false, {changed}},
        {"host preview under prior work",
         stored(),
         true,
         true,
         true,
         "d|00",
         std::nullopt,
         true,
         false,
         false,
         {keptHost}},
        {"stampless view gains the stamp",
         stored(9, 3, {}, std::nullopt),
         false,
         false,
         true,
         "d|00",
         std::nullopt,
         true,
         false,
         true,
         {}},
        {"stampless view, not saving",
         stored(9, 3, {}, std::nullopt),
         false,
         false,
         false,
         "d|00",
         std::nullopt,
         true,
         false,
         false,
         {}},
        {"file without a stamp", stored(), false, false, true, std::nullopt, std::nullopt, true, false, false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestSupport::LogCapture log;
        const auto choice = chooseView(c.view, c.host, c.prior, c.save, c.current, c.polarity, "f.dng");
        EXPECT_EQ(choice.useStored, c.use);
        EXPECT_EQ(choice.previewChanged, c.changed);
        EXPECT_EQ(choice.addStamp, c.addStamp);
        EXPECT_EQ(log.lines(), c.log);
    }
}

TEST(ViewFile, PreviewStamp) {
    using DNGBuilder::Writer;
    DNGBuilder::Spec s;
    s.image = std::vector<uint16_t>(48, 0);
    // With neither tag there is no stamp at all, not a lone "|".
    EXPECT_EQ(DNGRepair::previewStamp(DNGFile(DNGBuilder::build(s))), std::nullopt);
    s.ifd0[50971] = Writer::ascii("2024-05-01T10:00:00");
    // The text tag stands before the bar and the digest after it. The bar stays when one side is
    // empty, so the two halves cannot be mistaken for each other.
    EXPECT_EQ(DNGRepair::previewStamp(DNGFile(DNGBuilder::build(s))), "2024-05-01T10:00:00|");
    // Removed so that the digest is tested alone.
    s.ifd0.erase(50971);
    s.ifd0[50969] = Writer::raw(1, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 0xFF});
    // Two lower-case hex digits for each byte, leading zeros kept: 0 gives "00" and 0xFF gives
    // "ff".
    EXPECT_EQ(DNGRepair::previewStamp(DNGFile(DNGBuilder::build(s))), "|000102030405060708090a0b0c0d0eff");
}

TEST(ViewFile, PolarityNames) {
    EXPECT_EQ(DNGRepair::rawValue(Polarity::positive), "positive");
    EXPECT_EQ(DNGRepair::polarityFromRawValue("negative"), Polarity::negative);
    // These names match exactly, unlike the words in a scanner's page name, where case is ignored.
    EXPECT_EQ(DNGRepair::polarityFromRawValue("Negative"), std::nullopt);
}

}  // namespace
