// The terms of use: the documents' versions, the acceptance key, acceptance and the work that
// waits for it, and the documents' rendering into blocks.

#include "ShellFixture.h"

using namespace ShellFixture;
using Kind = App::LegalBlock::Kind;

// The key joins the terms' date and the privacy notice's date with "|", in that order. A new date
// in either document has to be entered here too.
TEST(Terms, VersionsComeFromTheSecondNonEmptyLine) {
    EXPECT_EQ(App::legalVersion(App::termsText()), "2026-11-29");
    EXPECT_EQ(App::legalVersion(App::privacyText()), "2026-11-28");
    EXPECT_EQ(App::acceptanceKey(), "2026-11-29|2026-11-28");
    // The empty line is skipped, and the date is picked out from between the markup and the words
    // around it.
    EXPECT_EQ(App::legalVersion("# Title\n\n**Version 2027-01-05 · Maker**\n"), "2027-01-05");
    // A line without a date still serves as a version: trimmed of its surrounding blanks and cut
    // to 40 characters, which ends it at "this li".
    EXPECT_EQ(App::legalVersion("# Title\n\n  \tfirst edition, no date at all in this line whatever  \n"),
              "first edition, no date at all in this li");
    // With fewer than two non-empty lines there is nothing to read a version from.
    EXPECT_EQ(App::legalVersion("# Only a title"), "unreadable");
    EXPECT_EQ(App::legalVersion(""), "unreadable");
}

TEST(Terms, TheShippedDocumentsHaveTheirStructure) {
    const auto terms = App::markdownBlocks(App::termsText());
    ASSERT_FALSE(terms.empty());
    EXPECT_EQ(terms.front().kind, Kind::title);
    EXPECT_EQ(terms.front().text, "Quenby—Terms of Use");
    // An exact count, so adding or removing a section of the terms changes this number.
    EXPECT_EQ(std::count_if(terms.begin(), terms.end(), [](const auto& b) { return b.kind == Kind::heading; }), 16);
    const auto privacy = App::markdownBlocks(App::privacyText());
    EXPECT_EQ(privacy.front().text, "Quenby—Privacy Notice");
    EXPECT_GT(std::count_if(privacy.begin(), privacy.end(), [](const auto& b) { return b.kind == Kind::bullet; }), 5);
}

TEST(Terms, MarkdownBecomesTitlesHeadingsBulletsAndParagraphs) {
    // Line breaks inside a paragraph become one space and the indent of the next line is dropped.
    // An empty line, a bullet or a heading of up to three hashes ends the paragraph. Four hashes
    // and "1." are plain text, so the last three lines join into one paragraph.
    const auto blocks = App::markdownBlocks(
        "# The **Title**\n## Section\ntwo lines\n  of one paragraph\n\n- **Lead.** a bullet\n* star\n### Deeper\n"
        "#### four hashes stay\n1. numbered joins\nlast");
    const std::vector<std::pair<Kind, std::string>> wanted{
        {Kind::title, "The Title"},
        {Kind::heading, "Section"},
        {Kind::paragraph, "two lines of one paragraph"},
        {Kind::bullet, "•  Lead. a bullet"},
        {Kind::bullet, "•  star"},
        {Kind::heading, "Deeper"},
        {Kind::paragraph, "#### four hashes stay 1. numbered joins last"},
    };
    // An ASSERT, since the loop indexes both lists by the same number.
    ASSERT_EQ(blocks.size(), wanted.size());
    for (size_t i = 0; i < wanted.size(); ++i) {
        EXPECT_EQ(blocks[i].kind, wanted[i].first) << i;
        EXPECT_EQ(blocks[i].text, wanted[i].second) << i;
    }
}

using TermsTest = ShellTest;

TEST_F(TermsTest, AcceptanceRunsWhatWaitedInOrderAndIsRemembered) {
    std::vector<int> ran;
    // The fixture's default preferences hold no acceptance of the current key, so the two steps
    // below are queued instead of run.
    app->termsGateUp = true;
    app->whenTermsAccepted([&] { ran.push_back(1); });
    app->whenTermsAccepted([&] { ran.push_back(2); });
    EXPECT_TRUE(ran.empty());
    app->acceptTerms();
    EXPECT_EQ(ran, (std::vector<int>{1, 2}));
    EXPECT_FALSE(app->termsGateUp);
    EXPECT_TRUE(app->afterTerms.empty());
    // Read back through Prefs::load(), so this checks what was stored and not just the copy in
    // memory.
    EXPECT_EQ(Prefs::load().acceptedTermsVersion, App::acceptanceKey());
    EXPECT_GT(app->prefs.acceptedTermsAt, 1.7e9);
    app->whenTermsAccepted([&] { ran.push_back(3); });  // accepted: at once
    EXPECT_EQ(ran.back(), 3);

    // A change of either document's date brings the gate back.
    app->prefs.acceptedTermsVersion = "2026-11-29|2025-01-01";
    // The terms' half of the key still matches; the privacy half alone is enough to undo the
    // acceptance.
    EXPECT_FALSE(app->termsAccepted());
}

TEST_F(TermsTest, TheLaunchsNetworkWorkWaitsForTheTerms) {
    int pings = 0, checks = 0;
    app->launchPing = [&] { ++pings; };
    app->silentModelCheck = [&] { ++checks; };
    app->launchBeforeWindow();
    EXPECT_EQ(pings + checks, 0);
    // The ping and the model check wait as one step, not two.
    ASSERT_EQ(app->afterTerms.size(), 1u);
    app->acceptTerms();
    EXPECT_EQ(pings, 1);
    EXPECT_EQ(checks, 1);

    // Accepted before: the step runs during the launch.
    make(app->prefs);
    // The application made just above is a new object, so the hook has to be set on it again. It
    // got the accepted preferences, and the ping now runs during the launch: 1 + 1 = 2.
    app->launchPing = [&] { ++pings; };
    app->launchBeforeWindow();
    EXPECT_EQ(pings, 2);
    EXPECT_TRUE(app->afterTerms.empty());
}
