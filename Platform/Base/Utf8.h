#pragma once

// Bytes read as UTF-8 text whatever they hold: every byte that does not begin a well-formed
// sequence (overlong forms, surrogates and values past U+10FFFF included) becomes U+FFFD.

#include <cstdint>
#include <span>
#include <string>

std::string lossyUtf8(std::span<const uint8_t> bytes);
