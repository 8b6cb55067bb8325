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

}  // namespace DocumentMarks
