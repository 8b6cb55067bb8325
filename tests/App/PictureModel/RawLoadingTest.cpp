/*
 * Opens, crops and saves raw scans through PortableImage, using a synthetic DNG whose embedded
 * preview is rendered by the engine's own code. The tests point PortableImage's static hooks at
 * files in a temporary folder before loading or saving, then check pixels, side files and log
 * lines. A render view on disk redirects a load to a picture in the looks folder, and the flag
 * returned by rawView decides whether losing that picture is an error or a fallback.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "App/PictureModel/PortableImage.h"
#include "support/DNGBuilder.h"
#include "support/ImageFixtures.h"
#include "support/LogCapture.h"
#include "support/PictureHooks.h"
#include "support/RenderMaps.h"
#include "support/TestSupport.h"

namespace {

using Bytes = std::vector<uint8_t>;
using DNGBuilder::Writer;
namespace fs = std::filesystem;

using Hooks = TestSupport::PictureHooksCleared;

bool logged(const TestSupport::LogCapture& log, const std::string& part) {
    for (const auto& line : log.lines())
        if (line.find(part) != std::string::npos) return true;
    return false;
}

// A linear negative scan of 160 x 120 with Camera Raw settings and, inside, a JPEG preview of
// its positive under a tone curve: what a raw editor stores after editing the frame.
Bytes editedScan() {
    const int64_t w = 160, h = 120;
    DNGBuilder::Spec s;
    s.width = w, s.height = h, s.samples = 3;
    s.image.resize(size_t(w * h * 3));
    for (int64_t y = 0; y < h; ++y)
        for (int64_t x = 0; x < w; ++x) {
            // The wave runs smoothly between 0 and 1 while block steps through 0, 0.5 and 1, so
            // the frame has both gradients and hard edges. With channel factors of 1, 1.4 and 1.8
            // the samples stay within 600 to 15000 and fit 16 bits.
            const double a = 0.5 + 0.5 * std::sin(double(x) / 5.0) * std::cos(double(y) / 4.0);
            const double block = double((x / 17 + y / 11) % 3) / 2.0;
            for (int c = 0; c < 3; ++c)
                s.image[size_t((y * w + x) * 3 + c)] = uint16_t(600 + 8000 * (0.6 * a + 0.4 * block) * (1 + 0.4 * c));
        }
    const std::string xmp = "<x:xmpmeta><rdf:Description crs:HasSettings=\"True\"/></x:xmpmeta>";
    s.ifd0[700] = Writer::raw(1, Bytes(xmp.begin(), xmp.end()));

    DNGFile::Layout l;
    l.width = w, l.height = h, l.samples = 3, l.tileW = w, l.tileH = h, l.across = l.down = 1;
    DNGFile::Calibration cal;
    cal.activeW = w, cal.activeH = h, cal.white = {65535, 65535, 65535};
    // The preview starts from the engine's own positive of the same samples, so the curve applied
    // below is what sets it apart from a plain rendering.
    RawNegative neg(s.image, l, cal);
    neg.balance(std::nullopt);
    const auto p = neg.softPositive();
    Bytes rgb(size_t(w * h * 3));
    // The power 0.7 lightens the midtones: a half-scale value becomes 0.616 and is stored as 157
    // instead of 128. The fourth channel of rgba16 is skipped.
    for (int64_t i = 0; i < w * h; ++i)
        for (int c = 0; c < 3; ++c)
            rgb[size_t(i * 3 + c)] = uint8_t(std::lround(255 * std::pow(p.rgba16[size_t(i * 4 + c)] / 65535.0, 0.7)));
    ImageFixtures::JpegSpec j;
    j.width = int(w), j.height = int(h);
    s.previews = {{w, ImageFixtures::makeJpeg(j, rgb)}};
    return DNGBuilder::build(s);
}

TEST(RawLoading, OpensAScanWithTheLookOfItsPreview) {
    Hooks hooks;
    TestSupport::TempDir dir;
    TestSupport::LogCapture log;
    TestSupport::writeFile(dir / "scan.dng", editedScan());
    // The hooks are static while their lambdas refer to locals of the test, so they must not be
    // called after it returns. The path is where the load keeps its view, which is read back
    // below.
    PortableImage::rawView = [&](const std::string&) { return std::make_pair(dir / "scan.rawview", false); };
    const PortableImage image = PortableImage::load((dir / "scan.dng").string());
    EXPECT_EQ(image.width, 160);
    EXPECT_EQ(image.height, 120);
    ASSERT_TRUE(image.rgba16);
    ASSERT_EQ(image.rgba.size(), size_t(160 * 120 * 4));
    // The 8-bit copy is the high byte, not the rounded value: 255 becomes 0 here, where (255 +
    // 128) / 257 would give 1.
    for (size_t i = 0; i < image.rgba.size(); ++i) ASSERT_EQ(image.rgba[i], (*image.rgba16)[i] >> 8) << i;
    ASSERT_TRUE(image.raw);
    EXPECT_FALSE(image.raw->positive);
    EXPECT_FALSE(image.rawCropOnFirstOpen);
    EXPECT_TRUE(logged(log, "dng: scan.dng takes Camera Raw's look from its preview (160x120, "));
    const auto view = DNGRepair::decodeView(TestSupport::readFile(dir / "scan.rawview"));
    ASSERT_TRUE(view);
    EXPECT_TRUE(view->look);
    // A thumbnail load (no view kept) shows the same picture.
    EXPECT_EQ(PortableImage::loadRaw((dir / "scan.dng").string(), false).rgba16, image.rgba16);
}

TEST(RawLoading, TheHostsCropOpensFirst) {
    Hooks hooks;
    TestSupport::TempDir dir;
    TestSupport::LogCapture log;
    TestSupport::writeFile(dir / "scan.dng", editedScan());
    DNGRepair::Crop crop{0.25, 0, 0.75, 1, 0};
    // The crop is captured by reference, so changing its angle below changes what the next load
    // gets without setting the hook again.
    PortableImage::hostCrop = [&](const std::string&) { return std::optional(crop); };
    PortableImage image = PortableImage::loadRaw((dir / "scan.dng").string(), true);
    ASSERT_TRUE(image.rawCropOnFirstOpen);
    // The crop comes in as edges and goes out as position and size: 0.75 - 0.25 = 0.5 wide.
    EXPECT_EQ(*image.rawCropOnFirstOpen, (std::vector<double>{0.25, 0, 0.5, 1}));
    EXPECT_TRUE(image.rawCropIsFromHost);
    crop.angle = 2;
    image = PortableImage::loadRaw((dir / "scan.dng").string(), true);
    ASSERT_TRUE(image.rawCropOnFirstOpen);
    // The turned crop adds a fifth value to the four above, with the sign reversed: 2 becomes -2.
    ASSERT_EQ(image.rawCropOnFirstOpen->size(), 5u);
    EXPECT_NEAR((*image.rawCropOnFirstOpen)[0], 0.25, 1e-9);
    EXPECT_NEAR((*image.rawCropOnFirstOpen)[2], 0.5, 1e-9);
    EXPECT_EQ((*image.rawCropOnFirstOpen)[4], -2);
    EXPECT_TRUE(logged(log, "dng: scan.dng opens straightened -2.00 deg, the host's crop"));
    // Without keeping the view the host's crop is not the first-open crop.
    EXPECT_FALSE(PortableImage::loadRaw((dir / "scan.dng").string(), false).rawCropOnFirstOpen);
}

TEST(RawLoading, BadRawFilesNameTheFile) {
    Hooks hooks;
    TestSupport::TempDir dir;
    const Bytes good = editedScan();
    // The first 64 bytes keep the file's real header but cut off nearly everything after it, so
    // reading can begin and then runs out of data.
    TestSupport::writeFile(dir / "cut.dng", Bytes(good.begin(), good.begin() + 64));
    TestSupport::writeText(dir / "words.dng", "not a raw");
    for (const char* name : {"cut.dng", "words.dng", "missing.dng"}) {
        SCOPED_TRACE(name);
        try {
            PortableImage::load((dir / name).string());
            // Reached only if load returns normally; without it an accepted bad file would pass
            // unnoticed.
            ADD_FAILURE() << "accepted";
        } catch (const PortableImage::Failure& f) {
            const std::string message = f.description();
            EXPECT_TRUE(message.starts_with(std::string(name) + ": ")) << message;
            EXPECT_EQ(message.find('\n'), std::string::npos);
        }
    }
}

TEST(RawLoading, AnAdoptedRenderOpensUntilItIsGone) {
    Hooks hooks;
    TestSupport::TempDir dir;
    TestSupport::LogCapture log;
    fs::create_directories(dir / "looks");
    TestSupport::writeFile(dir / "scan.dng", editedScan());
    ImageFixtures::TiffSpec t;
    t.width = 6, t.height = 4, t.samples = 3, t.photometric = PHOTOMETRIC_RGB;
    ImageFixtures::writeTiff(dir / "looks" / "scan.tif", t, Bytes(6 * 4 * 3, 200));
    PortableImage::looksDir = dir / "looks";
    PortableImage::renderViewFile = [&](const std::string&) { return dir / "scan.renderview"; };
    // The hook reads this by reference: true makes a missing render an error below, false lets the
    // load fall back to the scan.
    bool work = true;
    PortableImage::rawView = [&](const std::string&) { return std::make_pair(dir / "scan.rawview", work); };
    const PortableImage::RenderView view{"scan.tif", RenderMaps::identity(6, 4), 1, false};
    PortableImage::RenderView::write(view, "scan");
    ASSERT_TRUE(PortableImage::RenderView::fromJSON(nlohmann::json::parse(TestSupport::readText(dir / "scan.renderview"))));

    const PortableImage shown = PortableImage::loadRaw((dir / "scan.dng").string(), true);
    EXPECT_TRUE(shown.renderView);
    EXPECT_EQ(shown.width, 6);
    // 8-bit samples widen by 257, so that 255 would reach exactly 65535; 200 becomes 51400.
    EXPECT_EQ((*shown.rgba16)[0], 200 * 257);
    EXPECT_FALSE(shown.raw);

    // A name that leaves the looks folder is no render.
    PortableImage::RenderView::write({"../scan.dng", RenderMaps::identity(6, 4), 1, false}, "scan");
    // From the looks folder this name leads to the scan, which does exist, so the refusal comes
    // from the path and not from a missing file.
    EXPECT_FALSE(PortableImage::RenderView::picture({"../scan.dng", RenderMaps::identity(6, 4), 1, false}));
    // Puts the valid view back, since the write above went to the same file.
    PortableImage::RenderView::write(view, "scan");

    fs::remove(dir / "looks" / "scan.tif");
    try {
        PortableImage::loadRaw((dir / "scan.dng").string(), true);
        ADD_FAILURE() << "opened";
    } catch (const PortableImage::Failure& f) {
        EXPECT_EQ(std::string(f.description()),
                  "Couldn't open scan.dng: its work was made on the picture Lightroom handed over, and that picture is "
                  "gone. Reset Image starts it over.");
    }
    // The refusal leaves the view in place, so the link between the work and its picture is not
    // lost.
    EXPECT_TRUE(fs::exists(dir / "scan.renderview"));
    // With no work to protect, the same stale view is dropped: the scan's own rendering opens and
    // the view file is deleted.
    work = false;
    const PortableImage own = PortableImage::loadRaw((dir / "scan.dng").string(), true);
    EXPECT_FALSE(own.renderView);
    EXPECT_EQ(own.width, 160);
    EXPECT_FALSE(fs::exists(dir / "scan.renderview"));
    EXPECT_TRUE(logged(log, "dng: scan.dng had a render view but its render is gone; the look's view instead"));
}

TEST(RawLoading, SavingChoosesTheRenderingTheRepairWasMadeOn) {
    Hooks hooks;
    TestSupport::TempDir dir;
    TestSupport::LogCapture log;
    fs::create_directories(dir / "looks");
    const Bytes scan = editedScan();
    TestSupport::writeFile(dir / "scan.dng", scan);
    const PortableImage shown = PortableImage::loadRaw((dir / "scan.dng").string(), false);
    ASSERT_TRUE(shown.rgba16);
    std::vector<uint16_t> repaired = *shown.rgba16;
    // Paints a 6 x 6 square in the three colour channels and leaves the fourth alone, so the
    // repair differs from the shown picture in one known spot.
    for (int64_t y = 50; y < 56; ++y)
        for (int64_t x = 70; x < 76; ++x)
            for (int c = 0; c < 3; ++c) repaired[size_t((y * shown.width + x) * 4 + c)] = 30000;
    auto save = [&](const std::string& name) {
        return PortableImage::saveRaw("scan", dir / "scan.dng", repaired, shown.width, shown.height, dir / name,
                                      std::nullopt, std::nullopt, nullptr);
    };

    // No render view: the scan's own rendering.
    const DNGRepair::Result own = save("own.dng");
    EXPECT_GT(own.sitesWritten, 0);
    EXPECT_TRUE(fs::exists(dir / "own.dng"));
    EXPECT_EQ(TestSupport::readFile(dir / "scan.dng"), scan);

    // A render view of another size than the picture: the repair was made on the own rendering,
    // even though that render is gone.
    PortableImage::looksDir = dir / "looks";
    PortableImage::renderViewFile = [&](const std::string&) { return dir / "scan.renderview"; };
    // This test never writes gone.tif, so both views name a render that cannot be read; only their
    // sizes decide between saving and refusing.
    PortableImage::RenderView::write({"gone.tif", RenderMaps::identity(600, 400), 1, true}, "scan");
    EXPECT_GT(save("other-size.dng").sitesWritten, 0);

    // A render view of the picture's size whose render is gone: refused, nothing written.
    PortableImage::RenderView::write({"gone.tif", RenderMaps::identity(shown.width, shown.height), 1, true}, "scan");
    try {
        save("through-render.dng");
        ADD_FAILURE() << "saved";
    } catch (const PortableImage::Failure& f) {
        EXPECT_EQ(std::string(f.description()),
                  "through-render.dng\u2014the host's render this repair was made on could not be read");
    }
    EXPECT_FALSE(fs::exists(dir / "through-render.dng"));
    EXPECT_EQ(TestSupport::readFile(dir / "scan.dng"), scan);
}

TEST(RawLoading, TheCropARenderCovers) {
    RenderMap m = RenderMaps::identity(300, 200);
    EXPECT_EQ(*PortableImage::renderCrop(m, 300, 200), (std::vector<double>{0, 0, 1, 1}));
    // Half scale into the middle of a sensor twice the size.
    m.cx[0] = 300, m.cx[1] = 75, m.cy[0] = 200, m.cy[2] = 50;
    // The map holds a centre and half extents: x runs 75 either side of 300, from 225 to 375,
    // which in 600 columns starts at 0.375 and is 0.25 wide. Rows run from 150 to 250 of 400, the
    // same fractions.
    const auto c = PortableImage::renderCrop(m, 600, 400);
    ASSERT_TRUE(c);
    EXPECT_NEAR((*c)[0], 0.375, 1e-9);
    EXPECT_NEAR((*c)[2], 0.25, 1e-9);
    ASSERT_EQ(c->size(), 4u);
    // Turned by a degree: straightened by minus that, as a fifth value.
    const double th = M_PI / 180;
    RenderMap turned = RenderMaps::identity(300, 200);
    // Besides the centre only the linear terms are set, as a plain rotation: moving from the
    // centre to the right edge shifts y by 150 * sin(th), about 2.6 pixels.
    turned.cx = {150, 150 * std::cos(th), -100 * std::sin(th), 0, 0, 0, 0, 0, 0, 0};
    turned.cy = {100, 150 * std::sin(th), 100 * std::cos(th), 0, 0, 0, 0, 0, 0, 0};
    const auto t = PortableImage::renderCrop(turned, 300, 200);
    ASSERT_TRUE(t);
    ASSERT_EQ(t->size(), 5u);
    EXPECT_NEAR((*t)[4], -1, 1e-9);
    // A sliver is no crop.
    m.cx[1] = 10;
    // Columns now run from 290 to 310, about 3 percent of 600, while the rows still cover a
    // quarter; one narrow side is enough to refuse.
    EXPECT_FALSE(PortableImage::renderCrop(m, 600, 400));
}

}  // namespace
