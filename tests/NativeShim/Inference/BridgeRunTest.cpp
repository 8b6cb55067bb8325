// Running sessions: how outputs are bound from the caller's counts, the count and type checks
// of outputs read back after the run, and the limits on inputs and outputs.

#include <cmath>
#include <numeric>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/NativeShim/Inference/BridgeTestSupport.h"

using namespace BridgeTest;

namespace {

// Applies the formula element by element, giving the expected output for a whole input in one
// call.
std::vector<float> map(const std::vector<float>& x, float (*f)(float)) {
    std::vector<float> y(x.size());
    for (size_t i = 0; i < x.size(); ++i) y[i] = f(x[i]);
    return y;
}

}  // namespace

TEST(BridgeRun, OutputsBoundOrCopiedGiveTheNetworksValues) {
    // One dynamic dimension settles from the count; two, a rank of nine or no dimensions at all
    // with a count of one take the other road. Either way the caller gets the values.
    struct Case {
        // Captureless lambdas convert to the plain function pointer below, so one table can hold a
        // formula for each model.
        const char* model;
        const char* output;
        std::array<int64_t, 4> extents;
        float (*formula)(float);
    };
    const Case cases[] = {
        {"bridge_dynamic.onnx", "y", {3, 4, 2, 2}, [](float x) { return 2 * x; }},
        {"bridge_dynamic_rows.onnx", "y", {1, 1, 512, 512}, [](float x) { return x + 1; }},
        {"bridge_two_dynamic.onnx", "y", {1, 1, 3, 5}, [](float x) { return 3 * x; }},
        {"bridge_rank9_output.onnx", "y", {1, 1, 1, 2}, [](float x) { return x; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.model);
        Net net = open(c.model);
        ASSERT_TRUE(net) << lastError();
        // In these four models the output has as many values as the input, so the product of the
        // extents serves for both: {3, 4, 2, 2} gives 48 and {1, 1, 512, 512} gives 262144.
        size_t count = static_cast<size_t>(c.extents[0] * c.extents[1] * c.extents[2] * c.extents[3]);
        // Steps of 0.25 from -5 are exact in a float, even at the largest count, where the last
        // value is 65530.75. The formulas stay exact too, so the results can be compared for
        // equality without a tolerance.
        Input x{"x", ramp(count, -5, 0.25f), c.extents};
        std::vector<std::vector<float>> out;
        ASSERT_EQ(run(net.get(), {x}, {{c.output, count}}, out), 0) << lastError();
        EXPECT_EQ(out[0], map(x.data, c.formula));
    }

    Net scalar = open("bridge_scalar.onnx");
    ASSERT_TRUE(scalar) << lastError();
    std::vector<std::vector<float>> out;
    // The expected 10.5 is 1 + 2 + 3 + 4.5. The caller still describes this single value by a
    // count of one, as there is no extent to give.
    ASSERT_EQ(run(scalar.get(), {{"x", {1, 2, 3, 4.5f}, {1, 1, 2, 2}}}, {{"total", 1}}, out), 0) << lastError();
    EXPECT_EQ(out[0], std::vector<float>{10.5f});
}

TEST(BridgeRun, SeveralInputsAndOutputs) {
    Net net = open("bridge_two_io.onnx");
    ASSERT_TRUE(net) << lastError();
    std::vector<std::vector<float>> out;
    Input a{"a", {1, 2, 3, 4}, {1, 1, 2, 2}}, b{"b", {10, 20, 30, -1}, {1, 1, 2, 2}};
    // Results come back in the order the caller names them, product first here. The last elements
    // are 4 * -1 = -4 and 4 + -1 = 3, so swapped buffers or inputs left out would show.
    ASSERT_EQ(run(net.get(), {a, b}, {{"product", 4}, {"sum", 4}}, out), 0) << lastError();
    EXPECT_EQ(out[0], (std::vector<float>{10, 40, 90, -4}));
    EXPECT_EQ(out[1], (std::vector<float>{11, 22, 33, 3}));

    // The most inputs and outputs the bridge takes.
    Net eight = open("bridge_inputs8.onnx");
    ASSERT_TRUE(eight) << lastError();
    std::vector<Input> inputs;
    // All eight inputs hold the same four values. The expected 36 for an input of 1 equals 1 + 2 +
    // ... + 8, where a plain sum would give only 8.
    for (int k = 0; k < 8; ++k) inputs.push_back({"x" + std::to_string(k), {1, 0, -1, 0.5f}, {1, 1, 1, 4}});
    ASSERT_EQ(run(eight.get(), inputs, {{"y", 4}}, out), 0) << lastError();
    EXPECT_EQ(out[0], (std::vector<float>{36, 0, -36, 18}));

    Net sixteen = open("bridge_outputs16.onnx");
    ASSERT_TRUE(sixteen) << lastError();
    std::vector<Output> outputs;
    for (int k = 0; k < 16; ++k) outputs.push_back({"y" + std::to_string(k), 4});
    ASSERT_EQ(run(sixteen.get(), {{"x", {0, 1, 2, 3}, {1, 1, 1, 4}}}, outputs, out), 0) << lastError();
    // Output k is the input plus k, so no two outputs are alike and a result delivered to the
    // wrong buffer is noticed. For k = 15 the values are 15, 16, 17 and 18.
    for (int k = 0; k < 16; ++k) EXPECT_EQ(out[k], (std::vector<float>{0.f + k, 1.f + k, 2.f + k, 3.f + k}));
}

TEST(BridgeRun, TooManyInputsOrOutputsAreRefused) {
    Net nine = open("bridge_inputs9.onnx");
    Net seventeen = open("bridge_outputs17.onnx");
    // Opening succeeds for both models although they have more inputs or outputs than one run may
    // use. The limit applies to what a run passes, not to what the model declares.
    ASSERT_TRUE(nine && seventeen) << lastError();
    std::vector<std::vector<float>> out;

    std::vector<Input> inputs;
    for (int k = 0; k < 9; ++k) inputs.push_back({"x" + std::to_string(k), {1, 1, 1, 1}, {1, 1, 1, 4}});
    EXPECT_EQ(run(nine.get(), inputs, {{"y", 4}}, out), 1);
    EXPECT_EQ(lastError(), "bad input or output count");
    // The run helper fills each result with -1 before it calls the bridge, so four values of -1
    // show that the refused run left the buffer alone.
    EXPECT_EQ(out[0], std::vector<float>(4, -1.0f));  // nothing written

    std::vector<Output> outputs;
    for (int k = 0; k < 17; ++k) outputs.push_back({"y" + std::to_string(k), 4});
    // One output more than the sixteen that are accepted, with a valid input, so the output count
    // is the only reason to refuse.
    EXPECT_EQ(run(seventeen.get(), {{"x", {0, 1, 2, 3}, {1, 1, 1, 4}}}, outputs, out), 1);
    EXPECT_EQ(lastError(), "bad input or output count");
    // Zero inputs, and below zero outputs, break the same rule as too many. The helper's arrays
    // are then empty and their pointers may be null, yet the error must still speak of the count.
    EXPECT_EQ(run(seventeen.get(), {}, {{"y0", 4}}, out), 1);
    EXPECT_EQ(lastError(), "bad input or output count");
    EXPECT_EQ(run(seventeen.get(), {{"x", {0, 1, 2, 3}, {1, 1, 1, 4}}}, {}, out), 1);
    EXPECT_EQ(lastError(), "bad input or output count");

    // Sixteen of the seventeen are fine.
    outputs.pop_back();
    // Dropping the last entry leaves y0 to y15. The run uses the session that has just refused
    // three calls, so a refusal must not spoil it, and y15 is the input plus 15.
    EXPECT_EQ(run(seventeen.get(), {{"x", {0, 1, 2, 3}, {1, 1, 1, 4}}}, outputs, out), 0) << lastError();
    EXPECT_EQ(out[15], (std::vector<float>{15, 16, 17, 18}));
}

TEST(BridgeRun, FailuresNameTheirCause) {
    // One failing run and the text it must leave. The loop opens a new session for each case, so
    // no failure can influence the next one.
    struct Case {
        const char* model;
        // The extents are checked one by one and not only by their product: -2 * -2 is 4, which
        // would match the four values given, and 2^40 * 2^40 is 2^80, which does not fit in 64
        // bits.
        std::vector<Input> inputs;
        std::vector<Output> outputs;
        std::string expected;  // exact, or a prefix when it ends in ": "
    };
    // 256 * 512 ones. The cases that use it expect 262144 values, exactly twice as many as the run
    // produces.
    std::vector<float> quarter(131072, 1.0f);
    // The two wrong counts for bridge_dynamic.onnx show both roads. Its inputs are made of blocks
    // of 4 * 2 * 2 = 16 values. A count of 20 is no whole number of blocks, so it is compared
    // after the run and the bridge words the error. A count of 32 is two whole blocks, so that
    // shape is bound, and the runtime objects when the run yields only one.
    const std::vector<Case> cases = {
        // Counts that do not settle the shape are compared after the run.
        {"bridge_dynamic.onnx", {{"x", ramp(16), {1, 4, 2, 2}}}, {{"y", 20}}, "y has 16 values, caller expected 20"},
        {"bridge_two_io.onnx", {{"a", ramp(4), {1, 1, 2, 2}}, {"b", ramp(4), {1, 1, 2, 2}}}, {{"sum", 4}, {"product", 5}},
         "product has 4 values, caller expected 5"},
        {"bridge_scalar.onnx", {{"x", ramp(4), {1, 1, 2, 2}}}, {{"total", 2}}, "total has 1 values, caller expected 2"},
        {"bridge_two_dynamic.onnx", {{"x", quarter, {1, 1, 256, 512}}}, {{"y", 262144}},
         "y has 131072 values, caller expected 262144"},
        {"bridge_rank9_output.onnx", {{"x", ramp(2), {1, 1, 1, 2}}}, {{"y", 3}}, "y has 2 values, caller expected 3"},
        // A settled shape is bound before the run, so the runtime itself refuses a run whose
        // result would not fill it.
        {"bridge_dynamic_rows.onnx", {{"x", quarter, {1, 1, 256, 512}}}, {{"y", 262144}}, "Run: "},
        {"bridge_dynamic.onnx", {{"x", ramp(16), {1, 4, 2, 2}}}, {{"y", 32}}, "Run: "},
        // Integers are never handed back as floats.
        {"bridge_int64_output.onnx", {{"x", {1.5f, -2.5f, 3, 4}, {1, 1, 2, 2}}}, {{"y", 4}},
         "y is not a float tensor (element type 7)"},
        {"bridge_int64_input.onnx", {{"x", ramp(4), {1, 1, 2, 2}}}, {{"y", 4}}, "Run: "},
        {"bridge_two_io.onnx", {{"a", ramp(4), {1, 1, 4, 1}}, {"b", ramp(4), {1, 1, 4, 1}}}, {{"sum", 4}}, "Run: "},
        {"bridge_two_io.onnx", {{"a", ramp(4), {1, 1, 2, 2}}, {"b", ramp(4), {1, 1, 2, 2}}}, {{"nosuch", 4}}, "Run: "},
        {"bridge_two_io.onnx", {{"a", ramp(4), {1, 1, 2, 2}}}, {{"sum", 4}}, "Run: "},
        {"bridge_two_io.onnx", {{"a", ramp(4), {1, 1, -2, -2}}, {"b", ramp(4), {1, 1, 2, 2}}}, {{"sum", 4}},
         "a: extents are negative or too large"},
        {"bridge_two_io.onnx",
         {{"a", ramp(4), {1LL << 40, 1LL << 40, 1, 1}}, {"b", ramp(4), {1, 1, 2, 2}}},
         {{"sum", 4}},
         "a: extents are negative or too large"},
    };
    for (const auto& c : cases) {
        // Several cases share a model, so the expected text is added to tell them apart in a
        // failure report.
        SCOPED_TRACE(std::string(c.model) + " -> " + c.expected);
        Net net = open(c.model);
        ASSERT_TRUE(net) << lastError();
        std::vector<std::vector<float>> out;
        EXPECT_EQ(run(net.get(), c.inputs, c.outputs, out), 1);
        // Read straight after the failing run, before the second run further down makes its own
        // use of the bridge.
        std::string error = lastError();
        // The size check keeps size() - 2 from wrapping round on a short text. "Run: " ends in the
        // separator and is matched as a prefix, while "a: extents are negative or too large" has
        // it only in the middle and is matched whole.
        if (c.expected.size() >= 2 && c.expected.compare(c.expected.size() - 2, 2, ": ") == 0) {
            // Searching backwards from position 0 can match only at the very start, so this is a
            // starts-with test.
            EXPECT_EQ(error.rfind(c.expected, 0), 0u) << error;
            EXPECT_GT(error.size(), c.expected.size()) << "the runtime's message is missing";
        } else {
            EXPECT_EQ(error, c.expected);
        }
        // The text must stay on one line, including the part that comes from the runtime.
        EXPECT_EQ(error.find('\n'), std::string::npos) << error;
        // The session stays usable after a failed run.
        if (std::string(c.model) == "bridge_two_io.onnx") {
            Input a{"a", {1, 2, 3, 4}, {1, 1, 2, 2}}, b{"b", {1, 1, 1, 1}, {1, 1, 2, 2}};
            // The same session that has just failed gets valid inputs. Adding 1 to each of 1, 2, 3
            // and 4 gives the expected 2, 3, 4 and 5.
            ASSERT_EQ(run(net.get(), {a, b}, {{"sum", 4}}, out), 0) << lastError();
            EXPECT_EQ(out[0], (std::vector<float>{2, 3, 4, 5}));
        }
    }
}

TEST(BridgeRun, NullArgumentsAreRefused) {
    Net net = open("bridge_two_io.onnx");
    ASSERT_TRUE(net) << lastError();
    const char* names[] = {"a", "b"};
    float a[4] = {1, 2, 3, 4};
    // Both inputs read the same array, so the sum is twice each value and the last element becomes
    // 4 + 4 = 8.
    const float* data[] = {a, a};
    // Extents lie flat, four to an input: the first four belong to "a", the last four to "b".
    int64_t extents[] = {1, 1, 2, 2, 1, 1, 2, 2};
    const char* outName = "sum";
    float out[4];
    // Each refused call has exactly one null argument and is otherwise valid, so no other check
    // can be what refuses it.
    EXPECT_EQ(ort_net_run(nullptr, 2, names, data, extents, outName, out, 4), 1);
    EXPECT_EQ(ort_net_run(net.get(), 2, names, data, extents, outName, nullptr, 4), 1);
    EXPECT_EQ(ort_net_run(net.get(), 2, names, data, nullptr, outName, out, 4), 1);
    // Only the second input lacks data, and the error must name that input rather than the first.
    const float* missing[] = {a, nullptr};
    EXPECT_EQ(ort_net_run(net.get(), 2, names, missing, extents, outName, out, 4), 1);
    EXPECT_EQ(lastError(), "b: no data");
    // The same arguments with nothing missing must succeed, which shows that the refusals above
    // came from the nulls alone.
    ASSERT_EQ(ort_net_run(net.get(), 2, names, data, extents, outName, out, 4), 0) << lastError();
    EXPECT_EQ(out[3], 8.0f);
}

TEST(BridgeRun, RunsThatGiveTheirMemoryBackAnswerAlike) {
    Net net = open("bridge_two_io.onnx");
    ASSERT_TRUE(net) << lastError();
    // A null session must be accepted quietly. The call has no result to check, so the test just
    // has to get past it.
    ort_net_give_back(nullptr, 1);
    const char* names[] = {"a", "b"};
    float a[4] = {1, 2, 3, 4}, b[4] = {0.5f, 1, 1, 2};
    const float* data[] = {a, b};
    int64_t extents[] = {1, 1, 2, 2, 1, 1, 2, 2};
    const char* outName = "sum";
    float kept[4], given[4], after[4];
    ASSERT_EQ(ort_net_run(net.get(), 2, names, data, extents, outName, kept, 4), 0) << lastError();
    // The setting is switched on and off again on one open session, with a run before, between and
    // after, so both changes take effect on a session that has already run.
    ort_net_give_back(net.get(), 1);
    ASSERT_EQ(ort_net_run(net.get(), 2, names, data, extents, outName, given, 4), 0) << lastError();
    ort_net_give_back(net.get(), 0);
    ASSERT_EQ(ort_net_run(net.get(), 2, names, data, extents, outName, after, 4), 0) << lastError();
    // The sums are 1.5, 3, 4 and 6, all exact in a float, and the three runs must agree to the
    // last bit.
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(given[i], kept[i]);
        EXPECT_EQ(after[i], kept[i]);
    }
}
