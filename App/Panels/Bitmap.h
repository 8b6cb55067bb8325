#pragma once

// BGRA pixels (alpha 255) as a picture the element layer shows; copied. Window thread.

#include <cstdint>

#include <QImage>

#include "App/Strip/StripEntry.h"

// w x h pixels from rows `stride` pixels apart.
QImage bgraImage(const uint8_t* bgra, int64_t stride, int64_t w, int64_t h);
QImage bitmap(const Thumb& t);
