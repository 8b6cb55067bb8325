/*
 * Exercises the output side of PortableImage: building an XMP packet, writing colour and gray
 * pictures, carrying metadata over from a source, and putting a finished file in its place. The
 * picture is written first, since carryMetadata works on a file that already exists. Results are
 * judged by reading files back, by comparing bytes and folder listings, and by the text of the
 * Failure thrown. The full-disk test runs these steps in a child process on a small file system of
 * its own and reports them as one string.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <functional>

#include "App/PictureModel/PortableImage.h"
#include "NativeShim/ImageFiles.h"
#include "support/ImageFixtures.h"
#include "support/TestSupport.h"

using namespace ImageFixtures;
using TestSupport::TempDir;

namespace {

// Holds properties with different fates: the image width, the crs settings and the thumbnails go,
// the orientation and resolution depend on the arguments, and the title and format stay. It mixes
// attributes with nested elements, and one attribute has single quotes, so the cleaning must cope
// with each form.
const std::string kPacket =
    "<?xpacket begin=\"\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>\n"
    "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">\n"
    "<rdf:Description rdf:about=\"\" xmlns:tiff=\"http://ns.adobe.com/tiff/1.0/\" xmlns:crs=\"http://ns.adobe.com/camera-raw-settings/1.0/\"\n"
    "  xmlns:dc=\"http://purl.org/dc/elements/1.1/\" xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\"\n"
    "  tiff:ImageWidth=\"6000\" tiff:Orientation=\"6\" crs:Exposure2012=\"+0.50\" dc:format='image/tiff'\n"
    "  tiff:XResolution=\"72/1\">\n"
    "  <crs:ToneCurvePV2012><rdf:Seq><rdf:li>0, 0</rdf:li></rdf:Seq></crs:ToneCurvePV2012>\n"
    "  <xmp:Thumbnails/>\n"
    "  <dc:title><rdf:Alt><rdf:li xml:lang=\"x-default\">Pier</rdf:li></rdf:Alt></dc:title>\n"
    "</rdf:Description>\n"
    "</rdf:RDF></x:xmpmeta>\n<?xpacket end=\"w\"?>";

// The search resumes one character after a match, so overlapping matches count as well: "aa"
// occurs twice in "aaa".
size_t count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

// R, G and B are equal in each pixel and alpha stays 255. The level rises by 9 per pixel and wraps
// at 256: a start of 10 gives 10, 19, 28 and so on.
std::vector<uint8_t> grayPicture(size_t pixels, uint8_t start) {
    std::vector<uint8_t> rgba(pixels * 4, 255);
    for (size_t p = 0; p < pixels; ++p) rgba[p * 4] = rgba[p * 4 + 1] = rgba[p * 4 + 2] = uint8_t(start + p * 9);
    return rgba;
}

// A directory iterator promises no order, so the names are sorted to be comparable with a fixed
// list.
std::vector<std::string> folderNames(const std::filesystem::path& dir) {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace

TEST(ExportXMP, CleansTheSourceAndAddsStampAndResolution) {
    // With no source packet, no stamp and no resolution there is nothing to write, and the answer
    // is empty rather than an empty packet.
    EXPECT_FALSE(PortableImage::exportXMP(std::nullopt, std::nullopt, false, std::nullopt));

    // Without a source, a complete packet is built around the resolution. 300 is written as the
    // fraction 300/1, and unit 2 is the TIFF code for inches.
    const auto fresh = PortableImage::exportXMP(std::nullopt, std::nullopt, false, 300);
    ASSERT_TRUE(fresh);
    EXPECT_EQ(*fresh,
              "<?xpacket begin=\"\xEF\xBB\xBF\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>\n<x:xmpmeta xmlns:x=\"adobe:ns:meta/\">"
              "<rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">\n<rdf:Description rdf:about=\"\" "
              "xmlns:tiff=\"http://ns.adobe.com/tiff/1.0/\" tiff:XResolution=\"300/1\" tiff:YResolution=\"300/1\" "
              "tiff:ResolutionUnit=\"2\"/>\n</rdf:RDF></x:xmpmeta>\n<?xpacket end=\"w\"?>");

    // The values land in double-quoted attributes, so <, \" and & must be escaped while > and '
    // may stand: 1.2<\"&>' becomes 1.2&lt;&quot;&amp;>'.
    const PortableImage::Stamp stamp{"1.2<\"&>'", "Dust \"v3\""};
    const auto out = PortableImage::exportXMP(kPacket, stamp, true, 600);
    ASSERT_TRUE(out);
    // Searching for "crs:" finds properties and elements but not the declaration xmlns:crs=, which
    // is expected to stay.
    for (const char* gone : {"ImageWidth", "crs:", "Thumbnails", "tiff:Orientation", "72/1"}) EXPECT_EQ(out->find(gone), std::string::npos) << gone;
    for (const char* kept : {"dc:format='image/tiff'", "<dc:title><rdf:Alt>", "xmlns:crs="}) EXPECT_NE(out->find(kept), std::string::npos) << kept;
    // The additions are descriptions of their own, the stamp first and then the resolution, placed
    // just before the closing rdf:RDF.
    EXPECT_NE(out->find(" quenby:AppVersion=\"1.2&lt;&quot;&amp;>'\" quenby:DetectionModel=\"Dust &quot;v3&quot;\"/>\n"
                        "<rdf:Description rdf:about=\"\" xmlns:tiff=\"http://ns.adobe.com/tiff/1.0/\" tiff:XResolution=\"600/1\""),
              std::string::npos);
    EXPECT_NE(out->find("tiff:ResolutionUnit=\"2\"/>\n</rdf:RDF>"), std::string::npos);
    // The white space before a removed property goes with it.
    EXPECT_NE(out->find("xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\" dc:format"), std::string::npos);

    // Not turned: the orientation stays; no dpi: the resolution stays.
    const auto kept = PortableImage::exportXMP(kPacket, std::nullopt, false, std::nullopt);
    EXPECT_NE(kept->find("tiff:Orientation=\"6\""), std::string::npos);
    EXPECT_NE(kept->find("tiff:XResolution=\"72/1\""), std::string::npos);

    // A packet that already carries a stamp ends up with exactly one.
    const auto twice = PortableImage::exportXMP(*out, PortableImage::Stamp{"2.0", std::nullopt}, false, std::nullopt);
    // The input already holds the stamp added above. The old one is removed whole, so its
    // detection model is gone too, although the new stamp names none.
    EXPECT_EQ(count(*twice, "quenby:AppVersion"), 1u);
    EXPECT_EQ(count(*twice, "xmlns:quenby"), 1u);
    EXPECT_EQ(twice->find("DetectionModel"), std::string::npos);
}

// A packet without "</rdf:RDF>" is returned cleaned when nothing is to be added; when something
// is, the loss of its contents is reported instead of happening silently.
TEST(ExportXMP, PacketWithoutRdfEnd) {
    const std::string broken = "<x:xmpmeta><rdf:RDF><rdf:Description dc:x=\"1\" tiff:ImageWidth=\"9\"/>";
    EXPECT_EQ(*PortableImage::exportXMP(broken, std::nullopt, false, std::nullopt),
              "<x:xmpmeta><rdf:RDF><rdf:Description dc:x=\"1\"/>");
    EXPECT_THROW(PortableImage::exportXMP(broken, PortableImage::Stamp{"1", std::nullopt}, false, std::nullopt),
                 PortableImage::Failure);
    // A resolution alone is enough to make the call throw, just as a stamp alone is.
    EXPECT_THROW(PortableImage::exportXMP(broken, std::nullopt, false, 300), PortableImage::Failure);
    // Nothing but white space has nothing to lose.
    EXPECT_TRUE(PortableImage::exportXMP(std::string(" \n"), std::nullopt, false, 300));
}

TEST(CarryMetadata, StampAndResolutionReachEveryFormat) {
    TempDir dir;
    TiffSpec s;
    s.samples = 3, s.photometric = PHOTOMETRIC_RGB;
    // TIFFSetField takes variable arguments, so the count has to be passed in exactly the integer
    // type the library reads for this tag.
    s.extraTags = [](TIFF* t) { TIFFSetField(t, TIFFTAG_XMLPACKET, uint32_t(kPacket.size()), kPacket.data()); };
    writeTiff(dir / "src.tif", s, Bytes(4 * 3 * 3, 90));
    const auto image = PortableImage::load((dir / "src.tif").string());
    const PortableImage::Stamp stamp{"0.1.0", std::string("DustDetector")};
    for (const char* name : {"out.jpg", "out.png", "out.tif"}) {
        SCOPED_TRACE(name);
        const std::string path = (dir / name).string();
        const std::string ext = std::filesystem::path(name).extension().string();
        if (ext == ".jpg") PortableImage::writeJPEG(path, image.width, image.height, image.rgba, image.icc);
        else if (ext == ".png") PortableImage::writePNG(path, image.width, image.height, image.rgba, image.rgba16, image.icc);
        else PortableImage::writeTIFF(path, image.width, image.height, image.rgba, image.rgba16, image.icc, false);
        // This must follow the writer, as it adds to the finished file. The flag says the picture
        // was turned, so the source's orientation is not carried along.
        PortableImage::carryMetadata((dir / "src.tif").string(), path, true, stamp, 300);
        const std::string xmp = readXmp(path);
        EXPECT_EQ(count(xmp, "quenby:AppVersion=\"0.1.0\""), 1u);
        EXPECT_NE(xmp.find(PortableImage::kStampNamespace), std::string::npos);
        EXPECT_NE(xmp.find("Pier"), std::string::npos);
        // Only the resolution is checked; the texts come out of the same call. dpi starts at 0, so
        // a file without a resolution cannot pass by chance.
        char make[8], model[8], software[8];
        int dpi = 0;
        qbimg_scan_tags(path.c_str(), make, model, software, 8, &dpi);
        EXPECT_EQ(dpi, 300);
        // The picture must still decode after the metadata went in; 4 is the width of the source.
        EXPECT_EQ(PortableImage::load(path).width, 4);
    }
    EXPECT_THROW(PortableImage::carryMetadata((dir / "src.tif").string(), (dir / "none.jpg").string(), false, stamp, 300),
                 PortableImage::Failure);
    // The same call again, this time to read the message. The check above already showed that it
    // throws, so the catch is reached.
    try {
        PortableImage::carryMetadata((dir / "src.tif").string(), (dir / "none.jpg").string(), false, stamp, 300);
    } catch (const PortableImage::Failure& f) {
        EXPECT_STREQ(f.description(), "metadata: the written file could not be read back");
    }
}

// writeGray has two ways out besides an exception: true with a one-channel file written, or false
// with no file at all when the picture or the profile does not allow gray.
TEST(PictureWriters, GrayWriterNeedsANeutralPicture) {
    TempDir dir;
    const size_t n = 6;
    auto rgba = grayPicture(n, 10);
    for (const char* ext : {"jpg", "png", "tif"}) {
        SCOPED_TRACE(ext);
        const auto path = dir / (std::string("g.") + ext);
        ASSERT_TRUE(PortableImage::writeGray(path.string(), ext, 3, 2, rgba, std::nullopt, std::nullopt, false));
        // Each successful qbimg_load here is paired with a qbimg_free once the fields have been
        // checked.
        qbimg_image r{};
        char err[256];
        ASSERT_EQ(qbimg_load(path.c_str(), &r, err, sizeof err), 0) << err;
        EXPECT_EQ(r.channels, 1);
        EXPECT_EQ(r.bits, 8u);
        qbimg_free(&r);
    }
    // 16 bits: PNG and TIFF stay 16-bit, JPEG takes the 8-bit route.
    std::vector<uint16_t> wide(n * 4, 65535);
    // The six levels run 0, 10000, up to 50000, which still fits 16 bits.
    for (size_t p = 0; p < n; ++p) wide[p * 4] = wide[p * 4 + 1] = wide[p * 4 + 2] = uint16_t(p * 10000);
    for (const char* ext : {"jpeg", "png", "tiff"}) {
        const auto path = dir / (std::string("w.") + ext);
        ASSERT_TRUE(PortableImage::writeGray(path.string(), ext, 3, 2, rgba, wide, std::nullopt, true));
        qbimg_image r{};
        char err[256];
        ASSERT_EQ(qbimg_load(path.c_str(), &r, err, sizeof err), 0) << err;
        EXPECT_EQ(r.bits, std::string(ext) == "jpeg" ? 8u : 16u) << ext;
        if (r.bits == 16) {
            // With one channel, index 5 is the sixth and last pixel: 5 * 10000 = 50000.
            EXPECT_EQ(reinterpret_cast<uint16_t*>(r.pixels)[5], 50000);
        }
        qbimg_free(&r);
    }
    // Through the gray profile and back: the source's own values return.
    const Bytes gray = grayProfile(1.8);
    TiffSpec s;
    s.width = 6, s.height = 1, s.icc = gray;
    const Bytes values = {0, 40, 80, 120, 200, 255};
    writeTiff(dir / "src.tif", s, values);
    const auto image = PortableImage::load((dir / "src.tif").string());
    ASSERT_TRUE(PortableImage::writeGray((dir / "back.tif").string(), "tif", 6, 1, image.rgba, std::nullopt, image.icc, false));
    qbimg_image back{};
    char err[256];
    ASSERT_EQ(qbimg_load((dir / "back.tif").c_str(), &back, err, sizeof err), 0);
    // The values were rounded to 8 bits twice, once into sRGB on loading and once back to gray, so
    // each may be off by one.
    for (size_t p = 0; p < 6; ++p) EXPECT_NEAR(int(back.pixels[p]), int(values[p]), 1);
    EXPECT_EQ(Bytes(back.icc, back.icc + back.icc_len), gray);
    qbimg_free(&back);

    // Index 17 is the green sample of pixel 4, going from 46 to 47. One step in one pixel is
    // enough to decline.
    rgba[4 * 4 + 1] += 1;  // one pixel with G != R
    EXPECT_FALSE(PortableImage::writeGray((dir / "no.tif").string(), "tif", 3, 2, rgba, std::nullopt, std::nullopt, false));
    EXPECT_FALSE(std::filesystem::exists(dir / "no.tif"));
    // A profile that cannot take sRGB back to gray declines too.
    const Bytes wide2 = wideRgbProfile();
    // This picture is neutral, so the refusal can only come from the profile.
    EXPECT_FALSE(PortableImage::writeGray((dir / "no.tif").string(), "tif", 3, 2, grayPicture(n, 3), std::nullopt, wide2, false));
    EXPECT_FALSE(std::filesystem::exists(dir / "no.tif"));
}

TEST(PictureWriters, WriterFailuresAreTheShimsText) {
    TempDir dir;
    const auto rgba = grayPicture(4, 0);
    try {
        // The folder "no" does not exist. The message carries the system's reason but, unlike a
        // load error, no file name in front.
        PortableImage::writeTIFF((dir / "no" / "x.tif").string(), 2, 2, rgba, std::nullopt, std::nullopt, false);
        FAIL();
    } catch (const PortableImage::Failure& f) {
        EXPECT_STREQ(f.description(), "TIFF could not be created: No such file or directory");
    }
    // Four pixels are 16 bytes, while 3 by 2 needs 24; the writer refuses the mismatch.
    EXPECT_THROW(PortableImage::writePNG((dir / "x.png").string(), 3, 2, rgba, std::nullopt, std::nullopt), PortableImage::Failure);
}

TEST(Place, StagesBesideTheDestinationAndNeverReplacesUnasked) {
    TempDir dir;
    std::filesystem::create_directory(dir / "out");
    TestSupport::writeText(dir / "tmp1", "first");
    // The two flags are `replacing` and keepSource. With the second one false, the temporary is
    // used up by the move.
    PortableImage::place((dir / "tmp1").string(), (dir / "out" / "a.jpg").string(), false, false);
    EXPECT_EQ(TestSupport::readText(dir / "out" / "a.jpg"), "first");
    EXPECT_FALSE(std::filesystem::exists(dir / "tmp1"));

    // Without `replacing` an existing file stays as it was and no staged copy is left behind.
    TestSupport::writeText(dir / "tmp2", "second");
    EXPECT_THROW(PortableImage::place((dir / "tmp2").string(), (dir / "out" / "a.jpg").string(), false, true),
                 PortableImage::Failure);
    EXPECT_EQ(TestSupport::readText(dir / "out" / "a.jpg"), "first");
    EXPECT_EQ(folderNames(dir / "out"), std::vector<std::string>{"a.jpg"});
    EXPECT_TRUE(std::filesystem::exists(dir / "tmp2"));  // kept: keepSource

    PortableImage::place((dir / "tmp2").string(), (dir / "out" / "a.jpg").string(), true, true);
    EXPECT_EQ(TestSupport::readText(dir / "out" / "a.jpg"), "second");
    EXPECT_TRUE(std::filesystem::exists(dir / "tmp2"));

    // A name without an extension works as well, and the listing shows that the earlier calls left
    // no staged copies.
    PortableImage::place((dir / "tmp2").string(), (dir / "out" / "plain").string(), false, false);
    EXPECT_EQ(folderNames(dir / "out"), (std::vector<std::string>{"a.jpg", "plain"}));

    // A destination folder that does not exist: the copy's error, and the temporary removed.
    TestSupport::writeText(dir / "tmp3", "third");
    EXPECT_THROW(PortableImage::place((dir / "tmp3").string(), (dir / "gone" / "b.jpg").string(), false, false),
                 PortableImage::Failure);
    EXPECT_FALSE(std::filesystem::exists(dir / "tmp3"));

    // The destination comes first and the new file second; the message names only the destination.
    try {
        PortableImage::replace((dir / "out" / "a.jpg").string(), (dir / "missing").string());
        FAIL();
    } catch (const PortableImage::Failure& f) {
        EXPECT_STREQ(f.description(), "could not replace a.jpg");
    }
}

namespace {

// Fills the file system that holds `folder` until `room` bytes are left (about: whole blocks).
void fill(const std::filesystem::path& folder, const std::string& name, uint64_t room) {
    struct statvfs info {};
    ::statvfs(folder.c_str(), &info);
    // f_bavail counts blocks of f_frsize bytes, so the product is the free space in bytes.
    uint64_t left = uint64_t(info.f_bavail) * info.f_frsize;
    const int fd = ::open((folder / name).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    const std::vector<uint8_t> block(4096, 1);
    // left is unsigned, and the min keeps it from wrapping below zero. From 40960 bytes free with
    // room for 32768, two writes of 4096 are made. A failed write ends the loop early.
    for (; left > room; left -= std::min<uint64_t>(left, block.size()))
        if (::write(fd, block.data(), block.size()) <= 0) break;
    // Whole blocks can leave a remainder, so single bytes follow until the system refuses one.
    if (room == 0)
        while (::write(fd, block.data(), 1) > 0) {
        }
    ::close(fd);
}

// A picture of noise, which no compression makes smaller.
std::vector<uint16_t> noise16(size_t pixels) {
    std::vector<uint16_t> rgba(pixels * 4, 65535);
    uint32_t state = 12345;
    // Unsigned arithmetic wraps by definition, and the start value is fixed, so each run gives the
    // same noise. The upper 16 bits of the state become the sample; each fourth one is alpha and
    // stays 65535.
    for (size_t i = 0; i < rgba.size(); ++i)
        if (i % 4 != 3) rgba[i] = uint16_t((state = state * 1664525u + 1013904223u) >> 16);
    return rgba;
}

}  // namespace

// On a disk that fills up, the failing call's own reason reaches the user, and nothing of theirs is
// torn: a file being replaced keeps its old content, and no temporary is left beside it.
TEST(Place, AFullDiskSaysSoAndTearsNothing) {
    TempDir dir;
    std::filesystem::create_directory(dir / "small");
    // 160 * 160 pixels of three 16-bit samples make 153,600 bytes of noise, far more than the
    // 32,768 bytes left free further down.
    const int64_t side = 160;
    const auto wide = noise16(size_t(side * side));
    std::vector<uint8_t> narrow(wide.size());
    for (size_t i = 0; i < wide.size(); ++i) narrow[i] = uint8_t(wide[i] >> 8);
    PortableImage::writeTIFF((dir / "scan.tif").string(), side, side, narrow, wide, std::nullopt, true);
    // The child mounts the small file system and can only answer with text. A "skip: " prefix
    // tells the parent that mounting was not possible here.
    const std::string answer = TestSupport::inChild([&] {
        const auto small = dir / "small";
        if (auto why = TestSupport::mountSmallFilesystem(small, 256)) return "skip: " + *why;
        // The file to be replaced is written while there is still room, and its bytes are
        // remembered for the comparison at the end.
        PortableImage::writeTIFF((small / "old.tif").string(), 2, 2, grayPicture(4, 0), std::nullopt, std::nullopt, false);
        const auto before = TestSupport::readFile(small / "old.tif");
        // Room for part of each write: the disk fills up while it is written.
        fill(small, "filler", 32 << 10);
        std::string seen;
        // Adds each step's outcome to the string in order, so one failure does not stop the later
        // steps and an unexpected success shows up as "done".
        auto attempt = [&](const std::function<void()>& step) {
            try {
                step();
                seen += "done|";
            } catch (const PortableImage::Failure& f) {
                seen += std::string(f.description()) + "|";
            }
        };
        // The source is kept because carryMetadata reads scan.tif again below; without that flag a
        // failed place would remove it.
        attempt([&] { PortableImage::place((dir / "scan.tif").string(), (small / "new.tif").string(), false, true); });
        attempt([&] { PortableImage::writeTIFF((small / "old.tif").string(), side, side, narrow, wide, std::nullopt, true); });
        attempt([&] { PortableImage::writeJPEG((small / "old.tif").string(), side, side, narrow, std::nullopt); });
        // The 2 by 2 picture with its metadata might fit in the space left, so the disk is filled
        // completely. A second file name is needed, since opening "filler" again would truncate it
        // and free its space.
        fill(small, "filler2", 0);
        attempt([&] { PortableImage::carryMetadata((dir / "scan.tif").string(), (small / "old.tif").string(), false,
                                                    PortableImage::Stamp{"1.0", std::nullopt}, 300); });
        // Compared after all four attempts, so damage by any one of them shows. The listing that
        // follows would reveal a leftover temporary.
        seen += TestSupport::readFile(small / "old.tif") == before ? "intact|" : "torn|";
        for (const auto& name : folderNames(small)) seen += name + " ";
        return seen;
    });
    if (answer.rfind("skip: ", 0) == 0) GTEST_SKIP() << answer;
    EXPECT_EQ(answer,
              "could not copy scan.tif beside new.tif: No space left on device|"
              "TIFF write failed: No space left on device|"
              "JPEG encode failed: No space left on device|"
              "metadata: could not write the metadata: No space left on device|"
              "intact|filler filler2 old.tif ");
}

// The writers write through a temporary of their own: a new file gets the usual permissions, a
// replaced one keeps its own, and nothing else is left in the folder.
TEST(PictureWriters, WritersReplaceTheirDestinationWhole) {
    TempDir dir;
    const auto rgba = grayPicture(4, 0);
    // With this mask a new file asked for as 0666 ends up as 0644, whatever the user's own
    // setting. The mask belongs to the whole process, so it is put back before the checks.
    const mode_t mask = ::umask(022);
    PortableImage::writeTIFF((dir / "a.tif").string(), 2, 2, rgba, std::nullopt, std::nullopt, false);
    PortableImage::writePNG((dir / "b.png").string(), 2, 2, rgba, std::nullopt, std::nullopt);
    TestSupport::writeText(dir / "c.jpg", "an older file of the user's");
    // 0600 differs from what a new file would get, so permissions that were kept can be told from
    // fresh ones.
    std::filesystem::permissions(dir / "c.jpg", std::filesystem::perms(0600));
    PortableImage::writeJPEG((dir / "c.jpg").string(), 2, 2, rgba, std::nullopt);
    ::umask(mask);
    EXPECT_EQ(std::filesystem::status(dir / "a.tif").permissions(), std::filesystem::perms(0644));
    EXPECT_EQ(std::filesystem::status(dir / "b.png").permissions(), std::filesystem::perms(0644));
    EXPECT_EQ(std::filesystem::status(dir / "c.jpg").permissions(), std::filesystem::perms(0600));
    // The old content was plain text, so a successful load proves that the picture replaced it.
    EXPECT_EQ(PortableImage::load((dir / "c.jpg").string()).width, 2);
    EXPECT_EQ(folderNames(dir.path()), (std::vector<std::string>{"a.tif", "b.png", "c.jpg"}));
}
