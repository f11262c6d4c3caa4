// Settings packets come from outside files (presets and the XMP segments of
// source images): run every reader mode over arbitrary bytes.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "imageio/imageio.h"
#include "imageio/imageio_library.h"
#include "imageio/xmp.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size > 1 << 20) return 0;
    std::vector<char> text(data, data + size);
    text.push_back('\0');
    const int n = static_cast<int>(text.size());
    char lens[64] = {};
    get_settings_from_xmp(100, n, text.data(), lens, nullptr);
    const int code = get_settings_from_xmp(-1, n, text.data(), nullptr, nullptr);
    tmParam p{};
    get_settings_from_xmp(code < 0 ? 0 : code, n, text.data(), nullptr, &p);
    get_settings_from_xmp(0, n, text.data(), nullptr, &p);
    bmsettings_occurences_in_xmp(n, text.data());
    // Inserting a block into the packet must stay within the room given.
    const int blockLen = insert_xmp(0, 1, &p, 0, 0, nullptr);
    if (blockLen > 0) {
        std::vector<char> room(text.begin(), text.end() - 1);
        room.resize(room.size() + static_cast<std::size_t>(blockLen));
        insert_xmp(3, 1, &p, static_cast<int>(size), blockLen, room.data());
    }
    return 0;
}
