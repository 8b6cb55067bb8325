// The inference session wrapper: named tensors in and out, its failures and the provider
// registry.

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "App/Models/OnnxNet.h"
#include "NativeShim/Inference.h"
#include "support/LogCapture.h"
#include "support/TestSupport.h"
#include "tests/App/Models/ModelsTestSupport.h"

namespace {

std::string model(const std::string& name) { return TestSupport::fixture("models/" + name).string(); }

}  // namespace

TEST(OnnxNet, RunsWithOneOrSeveralOutputs) {
    OnnxNet net(model("bridge_two_io.onnx"), 0);
    EXPECT_EQ(net.name(), "bridge_two_io.onnx");
    std::vector<float> a = {1, 2, 3, 4}, b = {5, 6, 7, 8};
    OnnxNet::Input inputs[] = {{"a", a, {1, 1, 2, 2}}, {"b", b, {1, 1, 2, 2}}};
    EXPECT_EQ(net.run(inputs, "sum", 4), (std::vector<float>{6, 8, 10, 12}));

    // Asking for product first shows that the results follow the order of the request: 1 * 5 = 5
    // leads the first, 1 + 5 = 6 the second.
    OnnxNet::Output outputs[] = {{"product", 4}, {"sum", 4}};
    auto results = net.runMany(inputs, outputs);
    ASSERT_EQ(results.size(), 2u);
    EXPECT_EQ(results[0], (std::vector<float>{5, 12, 21, 32}));
    EXPECT_EQ(results[1], (std::vector<float>{6, 8, 10, 12}));

    // Outputs the bridge copies after the run arrive the same way.
    OnnxNet twoDynamic(model("bridge_two_dynamic.onnx"), 1);
    std::vector<float> x = {1, 2, 3, 4, 5, 6};
    EXPECT_EQ(twoDynamic.run({{"x", x, {1, 1, 2, 3}}}, "y", 6), (std::vector<float>{3, 6, 9, 12, 15, 18}));
}

TEST(OnnxNet, FailuresCarryTheBridgeText) {
    // rfind with position 0 matches only at the start, so these check the prefix and leave the
    // wording after it open.
    EXPECT_EQ(failureOf([] { OnnxNet net("/nonexistent/folder/Missing.onnx", 0); }).rfind("Missing.onnx: CreateSession: ", 0), 0u);
    EXPECT_EQ(failureOf([] { OnnxNet net(model("bridge_garbage.onnx"), 0); }).rfind("bridge_garbage.onnx: CreateSession: ", 0), 0u);
    // Cut to 32 bits this count would become 0, which the other tests open with, so it has to be
    // refused and not narrowed.
    EXPECT_EQ(failureOf([] { OnnxNet net(model("bridge_two_io.onnx"), int64_t(1) << 32); }),
              "bridge_two_io.onnx: thread count 4294967296 does not fit in 32 bits");

    OnnxNet net(model("bridge_two_io.onnx"), 0);
    std::vector<float> four = {1, 2, 3, 4}, three = {1, 2, 3};
    OnnxNet::Input good[] = {{"a", four, {1, 1, 2, 2}}, {"b", four, {1, 1, 2, 2}}};
    OnnxNet::Input shortInput[] = {{"a", four, {1, 1, 2, 2}}, {"b", three, {1, 1, 2, 2}}};
    // -2 * -2 is 4, the number of values given, so a check of the product alone would let this
    // through; the sign of each dimension matters.
    OnnxNet::Input negative[] = {{"a", four, {1, 1, -2, -2}}, {"b", four, {1, 1, 2, 2}}};
    struct Case {
        std::function<void()> body;
        std::string expected;
    };
    // The bodies hold net and the arrays by reference and run in the loop below, so all of these
    // must outlive the table.
    const Case cases[] = {
        {[&] { net.run(good, "product", 5); }, "product has 4 values, caller expected 5"},
        {[&] { net.run(good, "sum", -1); }, "sum: negative output count -1"},
        {[&] { net.run(shortInput, "sum", 4); }, "b: 3 values for dimensions of 4"},
        {[&] { net.run(negative, "sum", 4); }, "a: dimensions are negative or too large"},
        {[&] { net.run(std::span<const OnnxNet::Input>(), "sum", 4); }, "bad input or output count"},
        {[&] { net.runMany(good, std::span<const OnnxNet::Output>()); }, "bad input or output count"},
        {[&] {
             // The count for sum is right and the one for product is not: one wrong output fails
             // the whole call, and the text names it.
             OnnxNet::Output outputs[] = {{"sum", 4}, {"product", 3}};
             net.runMany(good, outputs);
         },
         "product has 4 values, caller expected 3"},
    };
    for (const auto& c : cases) EXPECT_EQ(failureOf(c.body), c.expected);

    // The session is still usable.
    EXPECT_EQ(net.run(good, "product", 4), (std::vector<float>{1, 4, 9, 16}));
}

TEST(OnnxNet, EachOpenIsLoggedWithItsProvider) {
    TestSupport::LogCapture log;
    // Set before the open, because the expected line names the provider the session got, and set
    // back afterwards so that later opens are not held to the CPU.
    ort_net_set_cpu_only(1);
    {
        OnnxNet net(model("bridge_scalar.onnx"), 0);
        std::vector<float> x = {1, 2, 3, 4};
        net.run({{"x", x, {1, 1, 2, 2}}}, "total", 1);
    }
    ort_net_set_cpu_only(0);
    EXPECT_THROW(OnnxNet(model("bridge_garbage.onnx"), 0), OnnxNet::Failure);
    // One line for the open, none for a run that stays where it was, none for a failure.
    EXPECT_EQ(log.lines(), std::vector<std::string>{"ort: bridge_scalar.onnx on CPU"});
}

TEST(OnnxNet, RegistryKeepsOneEntryPerFileName) {
    TestSupport::TempDir dir;
    // The link gives another model the first one's file name, so the entry is seen to go by the
    // name in the path, not by the link's target.
    std::filesystem::create_symlink(model("bridge_scalar.onnx"), dir / "bridge_two_io.onnx");
    {
        OnnxNet first(model("bridge_two_io.onnx"), 0);
        // The switch covers only the second open, so the two sessions of one name report different
        // providers and the surviving entry tells which open wrote it.
        ort_net_set_cpu_only(1);
        OnnxNet second((dir / "bridge_two_io.onnx").string(), 0);
        ort_net_set_cpu_only(0);
        OnnxNet other(model("bridge_dynamic.onnx"), 0);
        EXPECT_NE(first.provider(), second.provider());
        EXPECT_EQ(second.provider(), "CPU");
    }
    // Entries outlive their sessions, sorted by file name, one per name; the later open wins.
    auto providers = OnnxNet::providers();
    // Sorted order alone would accept two entries of one name, hence the count. Models opened by
    // earlier tests in the process may be listed too, so names are looked up and the whole list is
    // not compared.
    EXPECT_TRUE(std::is_sorted(providers.begin(), providers.end()));
    auto count = std::count_if(providers.begin(), providers.end(),
                               [](const auto& entry) { return entry.first == "bridge_two_io.onnx"; });
    EXPECT_EQ(count, 1);
    EXPECT_NE(std::find(providers.begin(), providers.end(), std::pair<std::string, std::string>("bridge_two_io.onnx", "CPU")),
              providers.end());
    auto dynamic = std::find_if(providers.begin(), providers.end(),
                                [](const auto& entry) { return entry.first == "bridge_dynamic.onnx"; });
    // ASSERT ends the test here if the entry is absent, before the next line would dereference
    // end().
    ASSERT_NE(dynamic, providers.end());
    EXPECT_EQ(dynamic->second.rfind("CPU (no DirectML in this libonnxruntime.so.1", 0), 0u) << dynamic->second;
}
