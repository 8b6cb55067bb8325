/*
 * Hashes a path's bytes with 64-bit FNV-1a and prints sixteen zero-padded hex digits, so keys
 * always have one length.
 */
#include "QuenbyEngine/EditsPayload/EditsPayload.h"

#include <cstdio>

namespace EditsPayload {

std::string key(std::string_view forPath) {
    uint64_t hash = 0xcbf29ce484222325ull;
    for (unsigned char byte : forPath) {
        hash ^= byte;
        hash *= 0x100000001b3ull;
    }
    char text[17];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(hash));
    return text;
}

}  // namespace EditsPayload
