// The bridge across threads: each thread's own error text, concurrent runs of one CPU session
// and opens serialised by the process-wide lock.

#include <barrier>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "NativeShim/Inference/Bridge.h"
#include "tests/NativeShim/Inference/BridgeTestSupport.h"

using namespace BridgeTest;

TEST(BridgeThreads, EachThreadKeepsItsOwnErrorText) {
    Net net = open("bridge_dynamic.onnx");
    ASSERT_TRUE(net) << lastError();
    // Gives the main thread an error of its own, which the failures on other threads must not
    // replace.
    ASSERT_EQ(ort_net_open("/nonexistent/model.onnx", 0), nullptr);
    std::string mine = lastError();

    // Both threads fail, then both read: each must see its own failure.
    std::barrier bothFailed(2);
    std::string seen[2];
    // Neither 20 nor 24 matches the 16 values produced, and the two messages differ, so each
    // thread can be matched to its own text.
    auto failWithCount = [&](int slot, size_t count) {
        std::vector<std::vector<float>> out;
        run(net.get(), {{"x", ramp(16), {1, 4, 2, 2}}}, {{"y", count}}, out);
        // Without this wait one thread could read its text before the other had failed, and a text
        // shared between threads might go unnoticed.
        bothFailed.arrive_and_wait();
        seen[slot] = lastError();
    };
    std::thread first(failWithCount, 0, 20);
    std::thread second(failWithCount, 1, 24);
    first.join();
    second.join();
    EXPECT_EQ(seen[0], "y has 16 values, caller expected 20");
    EXPECT_EQ(seen[1], "y has 16 values, caller expected 24");
    // The main thread still has the error from its failed open, although two other threads have
    // failed since.
    EXPECT_EQ(lastError(), mine);

    std::string fresh;
    // A thread on which nothing has failed starts with an empty text and inherits none from the
    // thread that created it.
    std::thread([&] { fresh = lastError(); }).join();
    EXPECT_EQ(fresh, "");
}

TEST(BridgeThreads, OneCpuSessionRunsOnManyThreadsAtOnce) {
    Net net = open("bridge_dynamic_rows.onnx");
    ASSERT_TRUE(net) << lastError();
    constexpr int threads = 8, runs = 12;
    constexpr size_t count = 512 * 512;
    std::barrier start(threads);
    // Each thread counts in its own element and the main thread reads them only after joining, so
    // no lock is needed.
    std::vector<int> wrong(threads, 0), failedRuns(threads, 0);
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([&, t] {
            start.arrive_and_wait();
            for (int r = 0; r < runs; ++r) {
                // Each run gets its own starting value, such as 3005 for thread 3 and run 5, so a
                // result mixed up between runs does not match.
                float base = static_cast<float>(t * 1000 + r);
                std::vector<std::vector<float>> out;
                if (run(net.get(), {{"x", ramp(count, base, 0.5f), {1, 1, 512, 512}}}, {{"y", count}}, out) != 0) {
                    ++failedRuns[t];
                    continue;
                }
                // Checks every 977th value, 269 of the 262144, which reaches across the whole
                // output at little cost.
                for (size_t i = 0; i < count; i += 977)
                    if (out[0][i] != base + 0.5f * static_cast<float>(i) + 1) ++wrong[t];
            }
        });
    }
    for (auto& worker : workers) worker.join();
    for (int t = 0; t < threads; ++t) {
        EXPECT_EQ(failedRuns[t], 0) << "thread " << t;
        EXPECT_EQ(wrong[t], 0) << "thread " << t;
    }
}

TEST(BridgeThreads, OpensAreSerialisedAndLoadTheRuntimeOnce) {
    constexpr int threads = 8;
    // Releases all threads together so that their opens compete for the lock.
    std::barrier start(threads);
    std::vector<ort_net*> nets(threads, nullptr);
    std::vector<std::string> providers(threads);
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([&, t] {
            start.arrive_and_wait();
            // Odd threads open one model and even threads the other, so different models are
            // serialised too.
            nets[t] = ort_net_open(TestSupport::fixture(t % 2 ? "models/Verifier.onnx" : "models/bridge_two_io.onnx").c_str(), 0);
            if (nets[t]) providers[t] = ort_net_provider(nets[t]);
        });
    }
    for (auto& worker : workers) worker.join();
    for (int t = 0; t < threads; ++t) {
        EXPECT_NE(nets[t], nullptr) << "thread " << t;
        EXPECT_EQ(providers[t], providers[0]);
        ort_net_close(nets[t]);
    }
    auto& counters = InferenceBridge::openCounters();
    // Eight opens must share one load of the runtime, and no two threads may have been inside the
    // guarded part at once.
    EXPECT_EQ(counters.runtimeLoads.load(), 1);
    EXPECT_EQ(counters.mostInside.load(), 1);
}
