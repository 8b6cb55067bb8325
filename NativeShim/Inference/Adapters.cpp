// The graphics adapters DirectML may run on, and their video memory.
//
// This system has no DXGI: enumeration finds no adapter, so the choice is index 0 (or the one
// QUENBY_GPU_ADAPTER forces) with an empty card list, and the memory query always fails. The
// runtime shipped here has no DirectML provider either, so every open ends on the CPU before an
// adapter matters; the choice is still made where the open asks for it.

#include <cctype>
#include <string>

#include "NativeShim/Inference/Bridge.h"
#include "Platform/Switches/Switches.h"

namespace InferenceBridge {

namespace {

// Hardware adapters in the system's enumeration order, the preferred one first: none here.
std::vector<Card> systemAdapters() { return {}; }

}  // namespace

Adapters& adapters() {
    static auto* state = new Adapters;
    return *state;
}

int pickAdapter() {
    Adapters& state = adapters();
    if (state.picked >= 0) return state.picked;
    auto forced = Switches::env("QUENBY_GPU_ADAPTER");
    if (forced && !forced->empty() && forced->size() <= 7 && std::isdigit(static_cast<unsigned char>((*forced)[0]))) {
        int index = 0;
        for (char c : *forced) {
            if (!std::isdigit(static_cast<unsigned char>(c))) break;
            index = index * 10 + (c - '0');
        }
        state.picked = index;
        state.forced = true;
        return state.picked;
    }
    state.cards = systemAdapters();
    if (state.cards.size() > 8) state.cards.resize(8);
    state.picked = state.cards.empty() ? 0 : state.cards.front().index;
    state.name = state.cards.empty() ? std::string() : state.cards.front().name;
    return state.picked;
}

void useCard(size_t i) {
    Adapters& state = adapters();
    if (i >= state.cards.size()) return;
    state.picked = state.cards[i].index;
    state.name = state.cards[i].name;
}

}  // namespace InferenceBridge

extern "C" int ort_gpu_memory(uint64_t* local_usage, uint64_t* local_budget, uint64_t* nonlocal_usage, char* name,
                              int name_capacity) {
    (void)local_usage;
    (void)local_budget;
    (void)nonlocal_usage;
    // No graphics interface to ask; an empty name rather than whatever the buffer held.
    if (name && name_capacity > 0) name[0] = '\0';
    return 1;
}
