// Candidate records for the verifier's training: which components become records at which cut,
// what the labels say of them, and that the crop bytes are the gate's crop.

#include <cstdio>
#include <vector>

#include <gtest/gtest.h>

#include "EvalCandidates.h"

namespace {

constexpr int64_t W = 300, H = 200;

struct Fixture {
    std::vector<float> prob = std::vector<float>(size_t(W * H), 0.0f);
    std::vector<uint8_t> rgba = std::vector<uint8_t>(size_t(W * H * 4), 0);
    Eval::Labels labels;
    Fixture() {
        labels.width = W;
        labels.height = H;
        labels.marks.assign(size_t(W * H), 0);
        labels.flags.assign(size_t(W * H), 0);
        for (size_t i = 0; i < rgba.size(); ++i) rgba[i] = uint8_t((i * 7) % 251);
    }
    void fill(int x0, int y0, int x1, int y1, float p, uint8_t flags = 0) {
        for (int y = y0; y < y1; ++y)
            for (int x = x0; x < x1; ++x) {
                prob[size_t(y * W + x)] = p;
                labels.flags[size_t(y * W + x)] = flags;
            }
    }
};

TEST(EvalCandidates, RecordsCountLabelsPerCutAndCarryTheGateCrop) {
    Fixture f;
    f.fill(10, 10, 30, 30, 0.9f, Eval::flagDamage | Eval::flagNear);  // 400 px of damage, found at both cuts
    f.fill(100, 50, 120, 70, 0.3f);                                    // 400 px of content, only at the low cut
    f.fill(200, 100, 210, 110, 0.9f);                                  // 100 px: too small for the gate
    const std::vector<float> cuts = {0.5f, 0.2f};
    const auto records = Eval::candidateRecords(f.prob, f.rgba, W, H, f.labels, cuts, 7, Eval::Kind::damaged);
    ASSERT_EQ(records.size(), 3u);
    const auto& a = records[0].header;
    EXPECT_EQ(a[0], 7);
    EXPECT_EQ(a[2], 500);
    EXPECT_EQ(a[3], 400);
    EXPECT_EQ(a[4], 400);
    EXPECT_EQ(a[5], 400);
    EXPECT_EQ((std::array<int64_t, 4>{a[9], a[10], a[11], a[12]}), (std::array<int64_t, 4>{10, 10, 29, 29}));
    EXPECT_EQ(records[1].header[2], 200);
    EXPECT_EQ(records[2].header[2], 200);
    EXPECT_EQ(records[2].header[4], 0);
    EXPECT_EQ(records[2].header[7], 110);

    // The bytes are the gate's own crop of the same candidate.
    std::vector<float> marked(f.prob.size());
    for (size_t i = 0; i < marked.size(); ++i) marked[i] = f.prob[i] > 0.5f ? 1.0f : 0.0f;
    const auto gateCandidates = Verifier::largeComponents(marked, W, H);
    ASSERT_EQ(gateCandidates.size(), 1u);
    std::vector<float> crop(Verifier::cropValues, 0.0f);
    Verifier::writeCrop(gateCandidates[0], f.rgba, Verifier::HalfFrame(W, H), crop);
    ASSERT_EQ(records[0].crop.size(), crop.size());
    for (size_t i = 0; i < crop.size(); ++i) ASSERT_EQ(float(records[0].crop[i]), crop[i]) << i;
}

TEST(EvalCandidates, WrittenRecordsHaveTheFixedLayout) {
    Fixture f;
    f.fill(10, 10, 30, 30, 0.9f);
    const std::vector<float> cuts = {0.5f};
    const auto records = Eval::candidateRecords(f.prob, f.rgba, W, H, f.labels, cuts, 3, Eval::Kind::thin);
    std::FILE* tmp = std::tmpfile();
    ASSERT_NE(tmp, nullptr);
    ASSERT_TRUE(Eval::writeCandidates(tmp, records));
    ASSERT_EQ(std::ftell(tmp), long(Eval::recordBytes));
    std::rewind(tmp);
    std::vector<uint8_t> bytes(Eval::recordBytes);
    ASSERT_EQ(std::fread(bytes.data(), 1, bytes.size(), tmp), bytes.size());
    std::fclose(tmp);
    EXPECT_EQ(bytes[0], 3);   // frame, little-endian
    EXPECT_EQ(bytes[8], 2);   // kind thin
    EXPECT_EQ(bytes[16], 500 & 0xff);
    EXPECT_EQ(bytes[17], 500 >> 8);
    // The mask plane is full at the crop's centre, which lies on the candidate.
    EXPECT_EQ(bytes[Eval::candidateHeaderValues * 8 + 3 * 65536 + 128 * 256 + 128], 255);
}

TEST(EvalCandidates, RefusesMismatchedSizesAndCutsOutsideTheRange) {
    Fixture f;
    for (const float bad : {0.0f, 1.0f, -0.5f}) {
        const std::vector<float> cuts = {bad};
        EXPECT_THROW(Eval::candidateRecords(f.prob, f.rgba, W, H, f.labels, cuts, 0, Eval::Kind::clean), Eval::Failure);
    }
    const std::vector<float> cuts = {0.5f};
    EXPECT_THROW(Eval::candidateRecords(f.prob, f.rgba, W, H - 1, f.labels, cuts, 0, Eval::Kind::clean), Eval::Failure);
}

}  // namespace
