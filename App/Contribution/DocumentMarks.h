#pragma once

// What capturing and committing read alike from the open document.

#include <cstdint>
#include <set>
#include <vector>

#include "App/Document/Document.h"

namespace DocumentMarks {

// Some pixel of the mark layer holds a hand decision.
bool anyMark(const std::vector<uint8_t>& user);
// The levelled pixels whose red, green or blue now differs from the scan as loaded.
std::set<int64_t> changedLevelled(const Document& doc);
// The same from snapshots of the working pixels and the scan (`pixels` of each), on any thread.
std::set<int64_t> changedLevelled(const std::vector<uint8_t>& now, const std::vector<uint8_t>& loaded,
                                  const std::vector<int64_t>& leveled, int64_t pixels);

}  // namespace DocumentMarks
