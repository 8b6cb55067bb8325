#pragma once

// Runs of set pixels along a mask's row, for work done run by run (labelling, dilation).

#include <cstdint>
#include <cstring>

namespace Imaging {

// Calls visit(x, length) for each run of set pixels of `row` (width pixels), left to right.
template <typename Visit>
void forEachRun(const uint8_t* row, int64_t width, Visit&& visit) {
    int64_t x = 0;
    while (x < width) {
        // Marks are sparse on a scan: step over clear words eight pixels at a time.
        if (x + 8 <= width) {
            uint64_t word;
            std::memcpy(&word, row + x, sizeof word);
            if (word == 0) {
                x += 8;
                continue;
            }
        }
        if (row[x] == 0) {
            ++x;
            continue;
        }
        int64_t end = x + 1;
        while (end < width && row[end]) ++end;
        visit(x, end - x);
        x = end;
    }
}

}  // namespace Imaging
