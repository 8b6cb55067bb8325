#pragma once

#include <chrono>

namespace Dispatch {

// Waits until no block is queued on or running on the global queues (serial queues included),
// or `timeout` passes; true when idle. The workers are detached, so a process that returns from
// main while they still run frees what they read; the test programs wait here before they end.
bool waitUntilIdle(std::chrono::milliseconds timeout);

}  // namespace Dispatch
