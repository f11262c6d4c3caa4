// CAMF calibration blocks of Foveon files, built for the tests and placed
// in the raw module's state.
#pragma once
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "raw/raw_state.h"
#include "raw_fixture.h"

namespace rawfix {

// Little-endian parameter ("P") and matrix ("M") blocks.
struct Camf {
    Bytes b{true};
    void param(const std::string &block, const std::vector<std::pair<std::string, std::string>> &entries) {
        const size_t start = b.size();
        // The zeros hold places for sizes and offsets that put32 fills in once known: the block's
        // length at 8 and its header offset at 16. The 20 is where the name starts.
        b.text("CMbP").u32(0).u32(0).u32(20).u32(0);
        b.text(block).u8(0);
        const size_t header = b.size();
        b.put32(start + 16, uint32_t(header - start));
        b.u32(uint32_t(entries.size())).u32(0);
        const size_t pairs = b.size();
        b.zeros(entries.size() * 8);
        const size_t strings = b.size();
        b.put32(header + 4, uint32_t(strings - start));
        for (size_t i = 0; i < entries.size(); i++) {
            // Pair offsets count from the start of the strings, not of the block: an entry of "AB"
            // and "7" gets 0 and 3, each string taking a closing zero.
            b.put32(pairs + i * 8, uint32_t(b.size() - strings));
            b.text(entries[i].first).u8(0);
            b.put32(pairs + i * 8 + 4, uint32_t(b.size() - strings));
            b.text(entries[i].second).u8(0);
        }
        b.padTo((b.size() + 3) & ~size_t(3));
        b.put32(start + 8, uint32_t(b.size() - start));
    }
    void matrix(const std::string &name, const std::vector<uint32_t> &dims, const std::vector<uint32_t> &values,
                uint32_t type = 3) {
        const size_t start = b.size();
        b.text("CMbM").u32(0).u32(0).u32(20).u32(0);
        b.text(name).u8(0);
        b.padTo((b.size() + 3) & ~size_t(3));
        const size_t header = b.size();
        b.put32(start + 16, uint32_t(header - start));
        b.u32(type).u32(uint32_t(dims.size())).u32(0);
        // Dimensions go in last first, so {3, 2} is written as 2, then 3.
        for (size_t i = dims.size(); i--;) b.u32(dims[i]).u32(0).u32(0);
        b.put32(header + 8, uint32_t(b.size() - start));
        for (uint32_t v : values) b.u32(v);
        b.put32(start + 8, uint32_t(b.size() - start));
    }
    void install() {
        vzraw::RawState &state = vzraw::state;
        // The old block is freed and the new one comes from malloc, so that a later install can
        // free it in turn. The state is shared and keeps its own copy of the bytes.
        std::free(state.meta_data);
        state.meta_length = uint32_t(b.size());
        state.meta_data = static_cast<uint8_t *>(std::malloc(b.size()));
        std::memcpy(state.meta_data, b.data().data(), b.size());
    }
};

inline uint32_t fbits(float f) {
    uint32_t u;
    std::memcpy(&u, &f, 4);
    return u;
}

}  // namespace rawfix
