// The hot folder at work on real small scans dropped into a temporary In folder, through the
// test networks: outputs, archives, QC lines and reopen records; the originals policy for each
// outcome; raw scans written over in place and reverted; files still arriving; links and
// neighbours of the Out folder; a load of 200 scans on four lanes; a kill and a restart.

#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <thread>

#include "App/App/App.h"
#include "App/HotFolder/HotFolder.h"
#include "App/PictureModel/PortableImage.h"
#include "App/Pipeline/Models.h"
#include "App/Pipeline/DustyPicture.h"
#include "HotFolderAccess.h"
#include "QuenbyEngine/DNGRepair/DNGRepair.h"
#include "QuenbyEngine/Detection/CatchlightGuard.h"
#include "QuenbyEngine/Detection/Verifier.h"
#include "QuenbyEngine/EditsPayload/EditsPayload.h"
#include "support/DNGBuilder.h"
#include "support/ImageFixtures.h"
#include "support/PictureHooks.h"
#include "support/TestSupport.h"

namespace {

namespace fs = std::filesystem;
using TestSupport::ScopedEnv;
using TestSupport::TempDir;

// The test networks, opened once per lane count, as the application's callback does.
std::shared_ptr<Pipeline::Models> testModels(int lanes) {
    // Both statics live as long as the process, so a network set opened for one test is handed to
    // the next one that asks for the same lane count. The lock is held through the opening too, so
    // two callers cannot open the same set twice.
    static std::mutex m;
    static std::map<int, std::shared_ptr<Pipeline::Models>> open;
    std::lock_guard guard(m);
    // Indexing creates an empty slot for a lane count not seen before; the null pointer is what
    // marks it as still to be opened.
    auto& slot = open[lanes];
    if (!slot)
        slot = std::make_shared<Pipeline::Models>(TestSupport::fixture("models"), std::nullopt,
                                                  Pipeline::Models::threadsFor(lanes));
    return slot;
}

// Writes the picture under a dotted name in the same folder and then renames it, so the scan
// appears under its real name complete. The extension picks the format: .png and .jpg get their
// own writer, and anything else becomes a TIFF, so "b.tif" is first ".part-b.tif".
void writeScan(const fs::path& file, const DustyPicture& pic) {
    fs::create_directories(file.parent_path());
    const std::string ext = file.extension().string();
    const fs::path temp = file.parent_path() / (".part-" + file.filename().string());
    if (ext == ".png") PortableImage::writePNG(temp.string(), pic.width, pic.height, pic.rgba, std::nullopt, std::nullopt);
    else if (ext == ".jpg") PortableImage::writeJPEG(temp.string(), pic.width, pic.height, pic.rgba, std::nullopt);
    else PortableImage::writeTIFF(temp.string(), pic.width, pic.height, pic.rgba, std::nullopt, std::nullopt, false);
    fs::rename(temp, file);
}

// Heavily dusty: a fifth of the picture white.
DustyPicture dusty() { return DustyPicture(160, 120, {{20, 20, 70}}); }

// A file that does not exist gives an empty list, not an error, so a missing log shows up as a
// wrong line count.
std::vector<std::string> lines(const fs::path& file) {
    std::vector<std::string> out;
    std::ifstream in(file);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

// Counts regular files at any depth and leaves out those whose own name starts with a dot. A
// missing folder counts as 0, because the error code turns the failed opening into an end
// iterator.
size_t filesUnder(const fs::path& folder) {
    size_t n = 0;
    std::error_code ec;
    for (const auto& e : fs::recursive_directory_iterator(folder, ec))
        if (e.is_regular_file() && e.path().filename().string().front() != '.') ++n;
    return n;
}

// Gives each test its own In, Out, Trash and data folders and a HotFolder that is stepped by hand
// through pollOnce. Members are built in the order they are declared, so dir has to stay first:
// the data variable and the three paths are made from it. They are destroyed in reverse, so the
// fixture lets go of hot before the environment and the folder go.
class HotFolderRun : public ::testing::Test {
protected:
    TempDir dir;
    ScopedEnv data{"QUENBY_DATA_DIR", (dir / "data").string()};
    fs::path in = dir / "In", out = dir / "Out", trash = dir / "Trash";
    std::shared_ptr<HotFolder> hot;
    TestSupport::PictureHooksCleared cleared;

    void SetUp() override {
        fs::create_directories(dir / "data");
        fs::create_directories(in);
        fs::create_directories(out);
        fs::create_directories(trash);
        SavedEdits::installPictureHooks();
        PortableImage::installJXLDecoder();
        hot = make();
    }
    // These setters are static, so what they hold would outlast the HotFolder that caused it.
    // Setting them back to null keeps one test's networks out of the next.
    void TearDown() override {
        Verifier::setPortableNet(nullptr);
        Verifier::setPortableConfirmNet(nullptr);
        CatchlightGuard::setPortableEyeFinder(nullptr);
    }

    // Marks the HotFolder as running without calling start(), so the passes that happen are the
    // ones a test asks for. Tests that need other settings call changeSettings again afterwards.
    std::shared_ptr<HotFolder> make() {
        auto h = std::make_shared<HotFolder>();
        h->models = testModels;
        // Stands in for the system trash by moving the file into the Trash folder under its bare
        // name, and reports whether the move worked. It captures the fixture, so the HotFolder
        // must not outlive it.
        h->recycle = [this](const std::string& path) {
            std::error_code ec;
            fs::rename(path, trash / fs::path(path).filename(), ec);
            return !ec;
        };
        h->changeSettings([this](HotFolder::Settings& s) {
            s.input = in.string();
            s.output = out.string();
        });
        HotFolderTestAccess::setRunning(*h, true);
        return h;
    }

    // Two passes with the settling time between them already gone.
    void settleAndRun(HotFolder& h) {
        // The first pass only notes a new file. Ageing then shifts the clock kept for it by 10
        // seconds, and the second pass finds it settled and handles it. The tests look at the
        // results straight afterwards, so pollOnce has to return with its work finished.
        h.pollOnce();
        HotFolderTestAccess::age(h, std::chrono::seconds(10));
        h.pollOnce();
    }
};

}  // namespace

TEST_F(HotFolderRun, ScansAreRepairedIntoOutArchivedAndLogged) {
    const DustyPicture pic;
    writeScan(in / "Roll1" / "a.png", pic);
    writeScan(in / "Roll1" / "b.tif", pic);
    hot->pollOnce();
    EXPECT_TRUE(fs::exists(in / "Roll1" / "a.png")) << "nothing is taken before it has settled";
    HotFolderTestAccess::age(*hot, std::chrono::seconds(10));
    hot->pollOnce();

    for (const char* name : {"a.png", "b.tif"}) {
        const fs::path output = out / "Roll1" / name;
        ASSERT_TRUE(fs::exists(output)) << name;
        EXPECT_FALSE(fs::exists(in / "Roll1" / name));
        const fs::path archived = in / "_completed" / "Roll1" / name;
        ASSERT_TRUE(fs::exists(archived));
        // The specks are gone in the output; the original is untouched.
        const PortableImage repaired = PortableImage::load(output.string());
        const PortableImage original = PortableImage::load(archived.string());
        // PNG and TIFF are both lossless, so the archived original can be compared with the drawn
        // picture pixel for pixel.
        EXPECT_EQ(original.rgba, pic.rgba);
        // Four bytes make a pixel, so pixel 7 starts at byte 28 and its red value is the one read.
        // The specks are drawn white; a value under 120 means the dark surroundings have replaced
        // them.
        for (const Speck& s : pic.specks)
            for (PixelIndex p : pic.speckPixels(s)) EXPECT_LT(repaired.rgba[size_t(p) * 4], 120) << name << " " << p;
        // A reopen record for where the original now lies.
        EXPECT_TRUE(fs::exists(SavedEdits::payloadURL(archived.string(), "auto")));
        EXPECT_TRUE(fs::exists(SavedEdits::payloadURL(archived.string(), "prob")));
        EXPECT_TRUE(fs::exists(SavedEdits::payloadURL(archived.string(), "repair")));
    }
    // One header and one line for each scan make 3 lines. The name column holds the bare file name
    // in quotes, without the Roll1 folder.
    const auto log = lines(in / "_qc" / "log.csv");
    ASSERT_EQ(log.size(), 3u);
    EXPECT_EQ(log[0], "timestamp,file,masked%,action");
    EXPECT_NE(log[1].find(",\"a.png\","), std::string::npos);
    EXPECT_NE(log[1].find("\"repaired \u2192 a.png\""), std::string::npos);
    const auto lists = hot->listsNow();
    EXPECT_EQ(lists.processed.size(), 2u);
    for (const auto& [key, value] : lists.processed) EXPECT_EQ(value, "repaired") << key;
    // The way back from an output to its original must name the archived place, since the path in
    // In no longer exists.
    EXPECT_EQ(lists.originalOf.at((out / "Roll1" / "a.png").string()), (in / "_completed" / "Roll1" / "a.png").string());
    EXPECT_EQ(hot->doneNow(), 2);
    EXPECT_EQ(hot->recentNow().size(), 2u);

    // Nothing is done twice: a third pass finds nothing new.
    hot->pollOnce();
    EXPECT_EQ(filesUnder(out), 2u);
}

// Without a face network no frame can say which way is up, so none waits for its roll.
TEST_F(HotFolderRun, AutoRotateWithoutAFaceNetworkDeliversAtOnceAsScanned) {
    // A models folder holding just the dust detector, so the set opens but has no face network.
    // The assertion on faces() below makes sure of that before anything is concluded from the
    // result.
    TempDir folder;
    fs::copy_file(TestSupport::fixture("models") / "DustDetector.onnx", folder / "DustDetector.onnx");
    const auto faceless = std::make_shared<Pipeline::Models>(folder.path(), std::nullopt, 1);
    ASSERT_FALSE(faceless->faces());
    hot->models = [faceless](int) { return faceless; };
    hot->changeSettings([](HotFolder::Settings& s) { s.autoRotate = true; });
    writeScan(in / "Roll1" / "Roll1_0001.png", DustyPicture());
    settleAndRun(*hot);
    EXPECT_TRUE(fs::exists(out / "Roll1" / "Roll1_0001.png")) << "not held for a roll that can never decide";
    const auto log = lines(in / "_qc" / "log.csv");
    ASSERT_EQ(log.size(), 2u);
    EXPECT_NE(log[1].find("rotate: no face network installed, as scanned"), std::string::npos) << log[1];
}

// Runs each of the three policies against each of the three outcomes. The policy matters for a
// repaired scan alone: a flagged one goes to _needs_review and a failed one stays where it was,
// whichever policy is set.
TEST_F(HotFolderRun, OriginalsPolicyForEachOutcome) {
    enum class Policy { archive, remove, overwrite };
    struct Case {
        Policy policy;
        const char* outcome;  // "repaired", "flagged", "failed"
        // Where the original is afterwards, relative to the test folder ("" gone to the trash);
        // whether Out holds an output.
        const char* originalAt;
        bool output;
    };
    // An overwritten scan has output false because its repair lands in In and nothing is written
    // to Out.
    const std::vector<Case> cases{
        {Policy::archive, "repaired", "In/_completed/s.png", true},
        {Policy::archive, "flagged", "In/_needs_review/s.png", false},
        {Policy::archive, "failed", "In/s.png", false},
        {Policy::remove, "repaired", "Trash/s.png", true},
        {Policy::remove, "flagged", "In/_needs_review/s.png", false},
        {Policy::remove, "failed", "In/s.png", false},
        {Policy::overwrite, "repaired", "In/s.png", false},
        {Policy::overwrite, "flagged", "In/_needs_review/s.png", false},
        {Policy::overwrite, "failed", "In/s.png", false},
    };
    const std::string broken = "not a picture at all, but it ends like one";
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.outcome) + " / " + std::to_string(int(c.policy)));
        // A fresh start: the same bytes in the same second would otherwise be known as done.
        fs::remove(dir / "data" / "hotfolder-state.json");
        // The folders are emptied and made again for each case, as all nine use the same name
        // s.png and a leftover file would pass for a result.
        for (const fs::path& f : {in, out, trash}) {
            fs::remove_all(f);
            fs::create_directories(f);
        }
        hot = make();
        hot->changeSettings([&](HotFolder::Settings& s) {
            // Archiving has no flag of its own: it is what happens when both of these are false.
            s.overwrite = c.policy == Policy::overwrite;
            s.removeOriginals = c.policy == Policy::remove;
        });
        const fs::path scan = in / "s.png";
        std::vector<uint8_t> before;
        if (std::string(c.outcome) == "failed") {
            std::vector<uint8_t> bytes(broken.begin(), broken.end());
            // The length 12 is given because the text starts with zero bytes, and a plain literal
            // would end at the first one: 4 zeros, 4 letters and 4 more bytes. With a PNG's
            // closing chunk at its end the file counts as whole, so it fails as unreadable at once
            // and does not wait as still arriving.
            for (char ch : std::string("\0\0\0\0IEND\xAE\x42\x60\x82", 12)) bytes.push_back(uint8_t(ch));
            TestSupport::writeFile(scan, bytes);
        } else {
            writeScan(scan, std::string(c.outcome) == "flagged" ? dusty() : DustyPicture());
        }
        // Read before the first pass, so that the file can be compared byte for byte wherever the
        // policy has put it.
        before = TestSupport::readFile(scan);
        settleAndRun(*hot);

        const fs::path where = dir / c.originalAt;
        ASSERT_TRUE(fs::exists(where));
        const bool rewritten = c.policy == Policy::overwrite && std::string(c.outcome) == "repaired";
        // This checks both directions: a moved or untouched original must be identical, and a
        // rewritten one must differ.
        EXPECT_EQ(TestSupport::readFile(where) == before, !rewritten);
        if (where != scan) {
            EXPECT_FALSE(fs::exists(scan));
        }
        EXPECT_EQ(filesUnder(out) > 0, c.output);
        const auto lists = hot->listsNow();
        if (std::string(c.outcome) == "failed") {
            EXPECT_EQ(lists.failed, std::vector<std::string>{scan.string()});
            EXPECT_FALSE(lists.failReason.at(scan.string()).empty());
        }
        if (rewritten) {
            // The key is the fingerprint, a bar and the path. It is worked out here from the file
            // as it now stands, so the record must have been made after the rewrite; with the old
            // fingerprint the repaired file would look like a new scan.
            EXPECT_EQ(lists.processed.at(*HotFolder::fingerprint(scan.string()) + "|" + scan.string()), "ow");
            const auto after = TestSupport::readFile(where);
            settleAndRun(*hot);
            EXPECT_EQ(TestSupport::readFile(where), after) << "the rewritten file is not taken again";
            // The header and the one repair, still 2 lines after two more passes.
            EXPECT_EQ(lines(in / "_qc" / "log.csv").size(), 2u);
        }
    }
}

namespace {

// A film scanner's negative in lossless JPEG tiles with two dark specks (white on the positive).
DNGBuilder::Spec negativeScan() {
    DNGBuilder::Spec s;
    const int64_t w = 128, h = 96;
    s.width = w, s.height = h, s.samples = 3;
    s.compression = 7, s.jpeg.precision = 16;
    // Tiles of 64 on a 128 by 96 picture make two columns and two rows, and the lower row is only
    // half covered by the picture (96 = 64 + 32).
    s.tiled = true, s.tileW = s.tileH = 64;
    s.image.resize(size_t(w * h * 3));
    // A fixed seed gives the same grain on every run, so a failure can be repeated.
    uint32_t seed = 7;
    const double base[3] = {40000, 26000, 16000};
    for (int64_t y = 0; y < h; ++y)
        for (int64_t x = 0; x < w; ++x) {
            // The unsigned product wraps, which is well defined. The top four bits give 0 to 15,
            // so the factor below runs from 0.80 to 0.95 and the first channel from 32000 to
            // 38000, far above the 900 used for dust. One draw serves all three channels of a
            // pixel.
            seed = seed * 1664525u + 1013904223u;
            // The specks are 4 by 4 and 5 by 5 pixels. The second covers rows 60 to 64 and so
            // crosses the tile border at row 64, which makes the repair touch two tiles.
            const bool dust = (x >= 30 && x < 34 && y >= 30 && y < 34) || (x >= 90 && x < 95 && y >= 60 && y < 65);
            for (int c = 0; c < 3; ++c)
                s.image[size_t((y * w + x) * 3 + c)] = uint16_t(dust ? 900 : base[c] * (0.8 + 0.01 * double(seed >> 28)));
        }
    s.ifd0[285] = DNGBuilder::Writer::ascii("Negative");
    return s;
}

}  // namespace

TEST_F(HotFolderRun, ARawScanIsWrittenOverInPlaceAndRevertsBitForBit) {
    const fs::path scan = in / "roll.dng";
    TestSupport::writeFile(scan, DNGBuilder::build(negativeScan()));
    // The decoded samples are kept from before the pass, since overwriting leaves no other copy of
    // them to compare with.
    const auto sensor = DNGRepair::open(scan).samples;
    hot->changeSettings([](HotFolder::Settings& s) { s.overwrite = true; });
    settleAndRun(*hot);

    ASSERT_TRUE(fs::exists(scan));
    const auto written = DNGRepair::open(scan).samples;
    EXPECT_NE(written, sensor) << "the repair reached the sensor values";
    EXPECT_TRUE(DNGRepair::undoSurvivesLightroom(scan));
    EXPECT_EQ(filesUnder(in), 2u) << "the scan and the QC log, no temporary left";
    const fs::path reverted = dir / "reverted.dng";
    // The revert goes to a separate file and must report more than 0, so a revert that found
    // nothing to put back cannot pass.
    EXPECT_GT(DNGRepair::revert(scan, reverted), 0);
    EXPECT_EQ(DNGRepair::open(reverted).samples, sensor);
}

TEST_F(HotFolderRun, ARawScanIntoOutKeepsItsOriginal) {
    const fs::path scan = in / "roll.dng";
    const auto bytes = DNGBuilder::build(negativeScan());
    TestSupport::writeFile(scan, bytes);
    settleAndRun(*hot);
    ASSERT_TRUE(fs::exists(out / "roll.dng"));
    // The output is checked against the archived original, because by now the scan has left In.
    EXPECT_TRUE(DNGRepair::readsBack(out / "roll.dng", in / "_completed" / "roll.dng"));
    EXPECT_EQ(TestSupport::readFile(in / "_completed" / "roll.dng"), bytes);
    const auto log = lines(in / "_qc" / "log.csv");
    ASSERT_EQ(log.size(), 2u);
    EXPECT_NE(log[1].find("\u00b7 raw DNG"), std::string::npos);
}

TEST_F(HotFolderRun, AFileStillArrivingIsNeverTaken) {
    // A JPEG cut short: its size settles but its end marker is missing.
    const DustyPicture pic;
    // Written beside In, not inside it, so that the complete picture is not picked up as a scan of
    // its own.
    writeScan(dir / "whole.jpg", pic);
    const auto whole = TestSupport::readFile(dir / "whole.jpg");
    const std::vector<uint8_t> part(whole.begin(), whole.begin() + std::ptrdiff_t(whole.size() / 2));
    TestSupport::writeFile(in / "late.jpg", part);
    settleAndRun(*hot);
    // A third pass, to show that waiting longer does not get the file taken. It is not logged
    // either, as the missing log below shows: an unfinished file is not yet a failure.
    hot->pollOnce();
    EXPECT_EQ(filesUnder(out), 0u);
    EXPECT_TRUE(fs::exists(in / "late.jpg"));
    EXPECT_FALSE(fs::exists(in / "_qc" / "log.csv"));

    // The rest arrives: a new fingerprint, settled again, then repaired.
    TestSupport::writeFile(in / "late.jpg", whole);
    settleAndRun(*hot);
    EXPECT_TRUE(fs::exists(out / "late.jpg"));

    // One that never finishes fails 600 s after it was first seen.
    TestSupport::writeFile(in / "stuck.jpg", part);
    hot->pollOnce();
    // The ages add up: 599 seconds is still within the limit, and 2 more make 601, which is past
    // it.
    HotFolderTestAccess::age(*hot, std::chrono::seconds(599));
    hot->pollOnce();
    EXPECT_TRUE(hot->listsNow().failed.empty());
    HotFolderTestAccess::age(*hot, std::chrono::seconds(2));
    hot->pollOnce();
    EXPECT_EQ(hot->listsNow().failed, std::vector<std::string>{(in / "stuck.jpg").string()});
    EXPECT_EQ(hot->listsNow().failReason.at((in / "stuck.jpg").string()), "The file stopped arriving before it was whole.");
    EXPECT_TRUE(fs::exists(in / "stuck.jpg"));
    EXPECT_NE(lines(in / "_qc" / "log.csv").back().find("FAILED incomplete file"), std::string::npos);
}

TEST_F(HotFolderRun, TheScanStaysInsideInAndOutOfOut) {
    const DustyPicture pic;
    // Out inside In, with a neighbour whose name only begins like it.
    const fs::path inner = in / "Out";
    // Out now lies inside In, so its own results would be found as new scans unless the folder is
    // left out. The comparison must be by whole folder name: Out2 and _completedness are taken
    // although they begin like Out and _completed.
    hot->changeSettings([&](HotFolder::Settings& s) { s.output = inner.string(); });
    writeScan(inner / "done.png", pic);
    writeScan(in / "Out2" / "taken.png", pic);
    writeScan(in / "_completed (2)" / "old.png", pic);
    writeScan(in / "_completedness" / "kept.png", pic);
    writeScan(in / ".hidden" / "h.png", pic);
    writeScan(in / ".quenby-temp.png", pic);
    // Links to a scan and a folder outside In are not followed.
    writeScan(dir / "elsewhere" / "theirs.png", pic);
    fs::create_symlink(dir / "elsewhere" / "theirs.png", in / "link.png");
    fs::create_symlink(dir / "elsewhere", in / "linked");

    // The order counts in this comparison: "Out2" comes before "_completedness" because a capital
    // O sorts before an underscore.
    std::vector<std::string> expected{(in / "Out2" / "taken.png").string(), (in / "_completedness" / "kept.png").string()};
    EXPECT_EQ(hot->scan(in.string()), expected);
    settleAndRun(*hot);
    EXPECT_TRUE(fs::exists(dir / "elsewhere" / "theirs.png"));
    EXPECT_TRUE(fs::is_symlink(in / "link.png"));
    // The folder below In is kept under Out, so In/Out2/taken.png ends up as
    // In/Out/Out2/taken.png.
    EXPECT_TRUE(fs::exists(inner / "Out2" / "taken.png"));
    EXPECT_TRUE(fs::exists(inner / "done.png"));
}

// A scan is taken by what its bytes are, not by its name; a picture too large to open is refused
// from its header at once, holding no lane; a link (to a device, say) is never opened.
TEST_F(HotFolderRun, ScansAreTakenByTheirBytesAndBombsAreRefusedAtOnce) {
    // writeScan chooses the format by extension, so the scan is written as .jpg and renamed to get
    // JPEG bytes under a .png name.
    writeScan(in / "a.jpg", DustyPicture());
    fs::rename(in / "a.jpg", in / "jpeg.png");
    ImageFixtures::writeZeroPng(in / "bomb.png", 20000, 20000);
    // Reading /dev/zero never reaches an end, so following this link would keep a lane busy for
    // good.
    fs::create_symlink("/dev/zero", in / "zero.tif");
    settleAndRun(*hot);
    EXPECT_EQ(filesUnder(out), 1u) << "the JPEG named .png is repaired";
    EXPECT_TRUE(fs::exists(in / "_completed" / "jpeg.png"));
    const auto lists = hot->listsNow();
    ASSERT_EQ(lists.failed, std::vector<std::string>{(in / "bomb.png").string()});
    EXPECT_EQ(lists.failReason.at((in / "bomb.png").string()),
              "bomb.png: too large to open: 20000 \u00d7 20000 pixels is 400 megapixels, more than the 300-megapixel "
              "limit set in Settings");
    EXPECT_TRUE(fs::is_symlink(in / "zero.tif"));
    // The repaired JPEG and the refused picture both count as processed, so a failed file is also
    // remembered; the link leaves no record.
    EXPECT_EQ(lists.processed.size(), 2u);
}

TEST_F(HotFolderRun, TwoHundredScansOnFourLanesAreEachDoneOnce) {
    ScopedEnv lanes("QUENBY_HOT_LANES", "4");
    const DustyPicture pic(64, 48, {{20, 20, 3}});
    writeScan(dir / "whole.jpg", pic);
    const auto whole = TestSupport::readFile(dir / "whole.jpg");
    constexpr int kScans = 200, kLate = 20;
    // Files f1000 to f1199 are dealt out in turn over Roll0 to Roll3, 50 to each. The first 20 get
    // just their first 200 bytes.
    for (int i = 0; i < kScans; ++i) {
        const fs::path file = in / ("Roll" + std::to_string(i % 4)) / ("f" + std::to_string(1000 + i) + ".jpg");
        fs::create_directories(file.parent_path());
        // Some are still being written while the poll runs.
        if (i < kLate) TestSupport::writeFile(file, std::vector<uint8_t>(whole.begin(), whole.begin() + 200));
        else TestSupport::writeFile(file, whole);
    }
    // The cut files have a steady size by now but no end marker, so 180 outputs are due and 20
    // scans must still be waiting.
    settleAndRun(*hot);
    EXPECT_EQ(filesUnder(out), size_t(kScans - kLate));
    for (int i = 0; i < kLate; ++i)
        TestSupport::writeFile(in / ("Roll" + std::to_string(i % 4)) / ("f" + std::to_string(1000 + i) + ".jpg"), whole);
    settleAndRun(*hot);
    // One more pass with nothing new to do; a scan taken twice would show in the exact counts that
    // follow.
    hot->pollOnce();

    EXPECT_EQ(filesUnder(out), size_t(kScans));
    EXPECT_EQ(filesUnder(in / "_completed"), size_t(kScans));
    for (int i = 0; i < kScans; ++i) {
        const fs::path output = out / ("Roll" + std::to_string(i % 4)) / ("f" + std::to_string(1000 + i) + ".jpg");
        ASSERT_TRUE(fs::exists(output)) << output;
        EXPECT_NO_THROW(PortableImage::load(output.string()));
    }
    const auto log = lines(in / "_qc" / "log.csv");
    // 200 scans and the header make 201 lines. Lines lost or mixed up between lanes would upset
    // this count or the count of repairs below.
    EXPECT_EQ(log.size(), size_t(kScans + 1));
    EXPECT_EQ(std::count_if(log.begin(), log.end(), [](const std::string& l) { return l.find("repaired") != std::string::npos; }),
              kScans);
    EXPECT_EQ(hot->listsNow().processed.size(), size_t(kScans));
}

// The child of the next test: watches the folders it is told until it is killed.
TEST(HotFolderChild, DISABLED_WatchesUntilKilled) {
    // The test main clears QUENBY_ variables, so the folder comes under another name.
    const char* root = std::getenv("HOTFOLDER_TEST_ROOT");
    // Run without its parent, this test has no folder to watch and fails here, before anything is
    // touched.
    ASSERT_TRUE(root);
    ScopedEnv data("QUENBY_DATA_DIR", (fs::path(root) / "data").string());
    ScopedEnv lanes("QUENBY_HOT_LANES", "2");
    SavedEdits::installPictureHooks();
    auto hot = std::make_shared<HotFolder>();
    hot->models = testModels;
    hot->changeSettings([&](HotFolder::Settings& s) {
        s.input = (fs::path(root) / "In").string();
        s.output = (fs::path(root) / "Out").string();
    });
    // Real watching, unlike the hand-stepped passes elsewhere. The call returns and the sleep
    // keeps the process alive; its five minutes outlast the parent's 120-second wait, yet let a
    // forgotten child end by itself.
    hot->start();
    std::this_thread::sleep_for(std::chrono::minutes(5));
}

TEST_F(HotFolderRun, AKilledRunResumesWithoutLosingOrDoublingAScan) {
    // Set before the child is started, because the child inherits the environment and finds the
    // test folder through this variable.
    ScopedEnv root("HOTFOLDER_TEST_ROOT", dir.path().string());
    ScopedEnv lanes("QUENBY_HOT_LANES", "2");
    const DustyPicture pic(96, 72, {{30, 30, 3}});
    constexpr int kScans = 60;
    for (int i = 0; i < kScans; ++i) writeScan(in / ("s" + std::to_string(100 + i) + ".png"), pic);
    const pid_t child = TestSupport::startChild("HotFolderChild.DISABLED_WatchesUntilKilled");
    ASSERT_GT(child, 0);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    // Looks every 20 milliseconds until 10 outputs exist, so the kill falls in the middle of the
    // work. The deadline keeps a child that does nothing from hanging the test; the assertion on
    // 10 then fails.
    while (filesUnder(out) < 10 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ::kill(child, SIGKILL);
    // The child must be gone before the outputs are counted, or it could still add one after the
    // count.
    TestSupport::waitChild(child);
    const size_t before = filesUnder(out);
    ASSERT_GE(before, 10u);
    ASSERT_LT(before, size_t(kScans)) << "killed before the end";

    // Started again over the same folders: every scan ends with exactly one output, and every
    // original is still there, archived or in In.
    hot = std::make_shared<HotFolder>();
    // No folders are set here: In and Out have to come from the settings kept in the data folder,
    // as they would after a real restart.
    hot->models = testModels;
    HotFolderTestAccess::setRunning(*hot, true);
    hot->pruneRecords();
    for (int pass = 0; pass < 3; ++pass) settleAndRun(*hot);
    EXPECT_EQ(filesUnder(out), size_t(kScans));
    for (int i = 0; i < kScans; ++i) {
        const std::string name = "s" + std::to_string(100 + i) + ".png";
        EXPECT_TRUE(fs::exists(out / name)) << name;
        // Either place will do, as the kill may fall between writing an output and archiving its
        // original. What must not happen is that the original is in neither.
        EXPECT_TRUE(fs::exists(in / "_completed" / name) || fs::exists(in / name)) << name;
        // The exact count above would miss one scan lost and another doubled, so the numbered name
        // a second output would get is looked for too.
        EXPECT_FALSE(fs::exists(out / ("s" + std::to_string(100 + i) + "-1.png"))) << name << " doubled";
    }
}
