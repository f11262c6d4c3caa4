// Corrections the container parsers cannot know: visible areas of
// particular sensors, filter patterns, bit depths, levels, byte orders and
// decoders per camera, and the small file tests that tell look-alike
// cameras apart.
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "raw/raw_camera_tables.h"
#include "raw/raw_colour.h"
#include "raw/raw_ljpeg_header.h"
#include "raw/raw_parsers.h"
#include "raw/raw_readers.h"

namespace vzraw {

namespace {

bool is(const char *a, const char *b) { return !std::strcmp(a, b); }
bool begins(const char *a, const char *prefix) { return !std::strncmp(a, prefix, std::strlen(prefix)); }

template <typename T> void swap_values(T &a, T &b) {
    const T t = a;
    a = b;
    b = t;
}

// Floor division of a margin difference by 4, times 2, as a 16-bit value.
uint16_t quarter_pair(int v) {
    // Integer division rounds toward zero, so negative values take the second form to round down:
    // 10 gives 4, and -5 gives -4, stored as 65532. The result is even, so a margin taken from it
    // keeps the phase of a two-by-two pattern.
    const int q = v >= 0 ? v / 4 : -((-v + 3) / 4);
    return static_cast<uint16_t>(q * 2);
}

} // namespace

// Looks at one byte in each of 100 rows that lie 3340 bytes apart and answers 1 as soon as one
// exceeds 15. The file position is left wherever the search stopped.
int canon_s2is() {
    for (int row = 0; row < 100; row++) {
        fseek_raw(int64_t(row) * 3340 + 3284, SEEK_SET);
        if (fgetc_raw() > 15) return 1;
    }
    return 0;
}

// Counts byte values in the last 2000 bytes and wants each of the four listed values at least 200
// times; evenly spread data would reach about 8 for each.
int nikon_e995() {
    static const uint8_t often[] = {0x00, 0x55, 0xAA, 0xFF};
    int histo[256] = {};
    fseek_raw(-2000, SEEK_END);
    for (int i = 0; i < 2000; i++) {
        const int c = fgetc_raw();
        if (c >= 0) histo[c]++;
    }
    for (int i = 0; i < 4; i++)
        if (histo[often[i]] < 200) return 0;
    return 1;
}

// Tests the first 12 KiB in groups of 12 bytes. Bits 4 and 5 of bytes 2, 4, 7 and 9 and bits 0 and
// 1 of bytes 1, 6, 8 and 11 must all be set, as with 0x30 and 0x03; one group that fails gives 0.
int nikon_e2100() {
    uint8_t t[12];
    fseek_raw(0, SEEK_SET);
    for (int i = 0; i < 1024; i++) {
        // Clearing the group makes bytes that a short read leaves out count as zero, and zeros
        // fail the test.
        std::memset(t, 0, sizeof t);
        fread_raw(t, 12);
        if (((t[2] & t[4] & t[7] & t[9]) >> 4 & t[1] & t[6] & t[8] & t[11] & 3) != 3) return 0;
    }
    return 1;
}

// Joins the low two bits of bytes 8 and 20 of the block at 3072 into a code: 3 and 2 give 0x32,
// the third row. A code outside the table leaves make and model as they are.
void nikon_3700() {
    static const struct {
        int bits;
        const char *make, *model;
    } table[] = {{0x00, "Pentax", "Optio 33WR"}, {0x03, "Nikon", "E3200"}, {0x32, "Nikon", "E3700"}, {0x33, "Olympus", "C740UZ"}};
    uint8_t dp[24] = {};
    fseek_raw(3072, SEEK_SET);
    fread_raw(dp, 24);
    const int bits = (dp[8] & 3) << 4 | (dp[20] & 3);
    for (const auto &row : table)
        if (bits == row.bits) {
            set_text(state.make, row.make);
            set_text(state.model, row.model);
        }
}

int minolta_z2() {
    uint8_t tail[424] = {};
    // The cast comes before the minus sign because negating the unsigned sizeof would give a huge
    // positive offset.
    fseek_raw(-int64_t(sizeof tail), SEEK_END);
    fread_raw(tail, sizeof tail);
    int nz = 0;
    for (uint8_t b : tail)
        if (b) nz++;
    return nz > 20;
}

// Reads words from the current position and sums, for both byte orders, the squared difference
// between each word and the one two places before it. Neighbours of the same colour lie two apart
// in a mosaic row, so the right order gives the smoother signal. Fewer than three words make no
// pair and give 0x4949, as does a tie.
uint16_t guess_byte_order(int words) {
    if (words < 3) return 0x4949;
    uint8_t test[4][2] = {};
    double sum[2] = {0, 0};
    int t = 2;
    fread_raw(test[0], 4);
    for (words -= 2; words--;) {
        test[t][0] = test[t][1] = 0;
        fread_raw(test[t], 2);
        for (int msb = 0; msb < 2; msb++) {
            // test is a ring of four words in which t ^ 2 is the word read two steps earlier. For
            // the bytes 01 00 and 01 02 the big-endian difference is 2 and the little-endian one
            // 512, so sum[0] stays far smaller.
            const double diff = (test[t ^ 2][msb] << 8 | test[t ^ 2][!msb]) - (test[t][msb] << 8 | test[t][!msb]);
            sum[msb] += diff * diff;
        }
        t = (t + 1) & 3;
    }
    return sum[0] < sum[1] ? 0x4D4D : 0x4949;
}

// Compares the two diagonals of a two-row mosaic. The samples are bps bits wide and packed into
// units of bite bits whose bytes are stored low first. The result is 100 times the natural log of
// sum[0] / sum[1]: positive when the diagonal through the odd columns of the first row is
// smoother, negative for the even one.
int find_green(int bps, int bite, int64_t off0, int64_t off1) {
    const RawState &s = state;
    // Two rows of at most 2064 samples: a wider sensor is read up to there.
    uint16_t img[2][2064] = {};
    const int width = s.width < 2064 ? s.width : 2064;
    // Keeps the shifts below within 64 bits and the refill loop advancing, as a bite of 0 would
    // add no bits.
    if (bps <= 0 || bps > 32 || bite <= 0 || bite > 32) return 0;
    uint64_t bitbuf = 0;
    for (int c = 0; c < 2; c++) {
        fseek_raw(c ? off1 : off0, SEEK_SET);
        int vbits = 0;
        for (int col = 0; col < width; col++) {
            // vbits counts the unread bits left in bitbuf. With bps 12 and bite 16 the first
            // sample takes it from 0 to -12, one refill brings it to 4, and the sample is then
            // bits 4 to 15 of the buffer.
            for (vbits -= bps; vbits < 0; vbits += bite) {
                bitbuf <<= bite;
                for (int i = 0; i < bite; i += 8) bitbuf |= static_cast<uint32_t>(fgetc_raw()) << i;
            }
            img[c][col] = static_cast<uint16_t>(bitbuf << (64 - bps - vbits) >> (64 - bps));
        }
    }
    double sum[2] = {0, 0};
    for (int c = 0; c < width - 1; c++) {
        sum[c & 1] += std::abs(img[0][c] - img[1][c + 1]);
        sum[~c & 1] += std::abs(img[1][c] - img[0][c + 1]);
    }
    const double v = 100 * std::log(sum[0] / sum[1]);
    // Rows without any difference give no answer.
    if (std::isnan(v)) return 0;
    // When one sum is zero the logarithm is infinite, and converting that to int is undefined; the
    // limits keep the sign of the answer.
    if (v > 1e9) return 1000000000;
    if (v < -1e9) return -1000000000;
    return static_cast<int>(v);
}

// These rules run one after another without an early exit, so each one sees the sizes left by
// those before it. Most tests look at raw_height, which stays fixed here, together with the model.
void generic_size_rules() {
    RawState &s = state;
    if (!s.height) s.height = s.raw_height;
    if (!s.width) s.width = s.raw_width;
    if (s.height == 2624 && s.width == 3936) {
        s.height = 2616;
        s.width = 3896;
    }
    if (s.height == 3136 && s.width == 4864) {
        s.height = 3124;
        s.width = 4688;
        s.filters = 0x16161616;
    }
    if (s.raw_height == 2868 && (is(s.model, "K-r") || is(s.model, "K-x"))) {
        s.width = 4309;
        s.filters = 0x16161616;
    }
    if (s.raw_height == 3136 && is(s.model, "K-7")) {
        s.height = 3122;
        s.width = 4684;
        s.filters = 0x16161616;
        s.top_margin = 2;
    }
    if (s.raw_height == 3284 && begins(s.model, "K-5")) {
        s.left_margin = 10;
        s.width = 4950;
        s.filters = 0x16161616;
    }
    if (s.raw_height == 3300 && begins(s.model, "K-50")) {
        s.height = 3288;
        s.width = 4952;
        s.left_margin = 0;
        s.top_margin = 12;
    }
    if (s.raw_height == 3664 && begins(s.model, "K-S")) {
        s.width = 5492;
        s.left_margin = 0;
    }
    if (s.raw_height == 4032 && is(s.model, "K-3")) {
        s.height = 4032;
        s.width = 6040;
        s.left_margin = 4;
    }
    if (s.raw_height == 4060 && is(s.model, "KP")) {
        s.height = 4032;
        s.width = 6032;
        s.left_margin = 52;
        s.top_margin = 28;
    }
    if (s.raw_height == 4950 && is(s.model, "K-1")) {
        s.height = 4932;
        s.width = 7380;
        s.left_margin = 4;
        s.top_margin = 18;
    }
    if (s.raw_height == 5552 && is(s.model, "645D")) {
        s.height = 5502;
        s.width = 7328;
        s.left_margin = 48;
        s.top_margin = 29;
        s.filters = 0x61616161;
    }
    if (s.height == 3014 && s.width == 4096) s.width = 4014;
}

// Applies the table-driven corrections in a fixed order: sensor margins, names and colour data by
// id, aliases, then defaults for single makers and sensors. A nonzero fsize leaves the sensor
// table out.
void camera_table_rules(int64_t fsize) {
    RawState &s = state;
    if (is(s.make, "Canon") && !fsize && s.tiff_bps != 15) {
        if (s.load_raw == Decoder::none) s.load_raw = Decoder::lossless_jpeg_load_raw;
        for (size_t i = 0; i < kCanonSensorCount; i++) {
            const CanonSensorRow &r = kCanonSensors[i];
            // The search does not stop at a hit, so of several rows for the same raw size the last
            // measured one stands.
            if (r.raw_width != s.raw_width || r.raw_height != s.raw_height) continue;
            if (!(r.left | r.top | r.width_dec | r.height_dec | r.mask[0] | r.mask[1] | r.mask[2] | r.mask[3] | r.filter))
                continue; // not measured
            s.left_margin = r.left;
            s.top_margin = r.top;
            s.width = static_cast<uint16_t>(s.raw_width - s.left_margin - r.width_dec);
            s.height = static_cast<uint16_t>(s.raw_height - s.top_margin - r.height_dec);
            s.mask[0][1] = r.mask[0];
            s.mask[0][3] = -r.mask[1];
            s.mask[1][1] = r.mask[2];
            s.mask[1][3] = -r.mask[3];
            // Spreads one pattern byte over all four: 0x94 becomes 0x94949494. A zero keeps the
            // pattern found earlier.
            if (r.filter) s.filters = r.filter * 0x01010101u;
        }
        // Setting bit 0x20000 first lets 0x2700000 and 0x2720000 pass alike. It follows the table
        // search so that these margins replace those of a matching row.
        if ((s.unique_id | 0x20000) == 0x2720000) {
            s.left_margin = 8;
            s.top_margin = 16;
        }
    }
    for (size_t i = 0; i < kCanonModelCount; i++) {
        const CanonModelRow &r = kCanonModels[i];
        if (!r.id || s.unique_id != 0x80000000u + r.id) continue;
        adobe_coeff("Canon", r.model);
        if (s.model[4] == 'K' && std::strlen(s.model) == 8) set_text(s.model, r.model);
    }
    for (size_t i = 0; i < kSonyModelCount; i++)
        if (kSonyModels[i].id && s.unique_id == kSonyModels[i].id) set_text(s.model, kSonyModels[i].model);
    const char *head = "";
    for (size_t i = 0; i < kPanasonicAliasCount; i++) {
        // An entry that starts with @ names the group for the entries after it, so the order of
        // the table matters. A matching alias asks for the colour data of that name, while this
        // loop leaves the model text as it is.
        if (kPanasonicAliases[i][0] == '@') {
            head = kPanasonicAliases[i] + 1;
            continue;
        }
        if (is(s.model, kPanasonicAliases[i])) adobe_coeff("Panasonic", head);
    }
    if (is(s.make, "Nikon")) {
        if (s.load_raw == Decoder::none) s.load_raw = Decoder::packed_load_raw;
        // The value 2 is set in any case and 4 only for data that starts at offset 0, giving 6
        // there and 2 elsewhere before the bits are merged in.
        if (s.model[0] == 'E') s.load_flags |= (!s.data_offset) << 2 | 2;
    }
    if (is(s.model, "KAI-0340") && find_green(16, 16, 3840, 5120) < 25) {
        set_text(s.model, "C603");
        s.height = 480;
        s.top_margin = 0;
        s.filters = 0;
    }
    if (s.is_foveon) {
        // More than twice as wide as high means half-width pixels, and higher than wide means
        // double-width ones. An image of 2000 by 900 gets 0.5.
        if (s.height * 2 < s.width) s.pixel_aspect = 0.5;
        if (s.height > s.width) s.pixel_aspect = 2;
        s.filters = 0;
        simple_coeff(0);
    }
}

namespace {

// What a per-model rule may look at besides the state.
struct RuleInputs {
    int64_t fsize, flen;
    const uint8_t *head;
};

// The common shape of a correction: new sizes, size changes, margins,
// pattern, colours and decoder. A zero size, pattern, colour count, byte
// order, offset or level, a -1 margin or flag word and the decoder `none`
// leave the value as it is.
struct Trim {
    // Because zero means unchanged, a rule that has to clear the pattern does it in its action
    // instead, as canon_small_raw does.
    uint16_t width = 0, height = 0, raw_width = 0;
    int width_change = 0, height_change = 0;
    int left = -1, top = -1;
    unsigned filters = 0;
    int colors = 0;
    Decoder load_raw = Decoder::none;
    int load_flags = -1;
    uint16_t order = 0;
    int64_t data_offset = 0;
    unsigned maximum = 0;

    // A copy with one field set: every setter below is one of these.
    template <typename Field, typename Value>
    constexpr Trim with(Field Trim::*field, Value v) const {
        // Working on a copy keeps shared bases such as kTrim and kCanonA5 unchanged while rules
        // chain setters on them. The cast narrows the int arguments to the 16-bit fields.
        Trim t = *this;
        t.*field = static_cast<Field>(v);
        return t;
    }
    constexpr Trim size(int w, int h) const { return with(&Trim::width, w).with(&Trim::height, h); }
    constexpr Trim wide(int w) const { return with(&Trim::width, w); }
    constexpr Trim high(int h) const { return with(&Trim::height, h); }
    constexpr Trim raw_wide(int w) const { return with(&Trim::raw_width, w); }
    // These amounts are added to whatever size holds after the absolute sizes, so one chain may
    // mix both in any order.
    constexpr Trim change(int dw, int dh) const { return with(&Trim::width_change, dw).with(&Trim::height_change, dh); }
    constexpr Trim left_margin(int v) const { return with(&Trim::left, v); }
    constexpr Trim top_margin(int v) const { return with(&Trim::top, v); }
    constexpr Trim pattern(unsigned f) const { return with(&Trim::filters, f); }
    constexpr Trim colours(int c) const { return with(&Trim::colors, c); }
    constexpr Trim decoder(Decoder d) const { return with(&Trim::load_raw, d); }
    constexpr Trim flags(int f) const { return with(&Trim::load_flags, f); }
    constexpr Trim byte_order(uint16_t o) const { return with(&Trim::order, o); }
    constexpr Trim offset(int64_t o) const { return with(&Trim::data_offset, o); }
    constexpr Trim white(unsigned m) const { return with(&Trim::maximum, m); }
};

// Absolute sizes go in before the changes. A width of 3904 with a change of -46 ends as 3858; the
// sum is made as int and then cut back to 16 bits.
void apply_trim(RawState &s, const Trim &t) {
    if (t.width) s.width = t.width;
    if (t.height) s.height = t.height;
    if (t.raw_width) s.raw_width = t.raw_width;
    if (t.width_change) s.width = static_cast<uint16_t>(s.width + t.width_change);
    if (t.height_change) s.height = static_cast<uint16_t>(s.height + t.height_change);
    if (t.left >= 0) s.left_margin = static_cast<uint16_t>(t.left);
    if (t.top >= 0) s.top_margin = static_cast<uint16_t>(t.top);
    if (t.filters) s.filters = t.filters;
    if (t.colors) s.colors = t.colors;
    if (t.load_raw != Decoder::none) s.load_raw = t.load_raw;
    if (t.load_flags >= 0) s.load_flags = static_cast<unsigned>(t.load_flags);
    if (t.order) s.order = t.order;
    if (t.data_offset) s.data_offset = t.data_offset;
    if (t.maximum) s.maximum = t.maximum;
}

enum class Match : uint8_t {
    model,             // the model is one of the names
    model_prefix,      // the model begins with one of the names
    maker,             // the maker is one of the names
    maker_nocase,      // the maker is the name, without regard to case
    file_size,         // the headerless file size
    maker_raw_width,   // the maker is the name and the raw width one of the numbers
    maker_raw_height,  // the maker is the name and the raw height the number
    test,              // the rule's own test
};

using RuleTest = bool (*)(const RawState &, const RuleInputs &);
using RuleAction = void (*)(RawState &, const RuleInputs &);

// One per-model rule: when it matches, its trim and then its action (when
// it has one) are applied, and no later rule is looked at.
struct Rule {
    // when() depends on this default: it fills in test and leaves match alone.
    Match match = Match::test;
    const char *names[4] = {nullptr, nullptr, nullptr, nullptr};
    // No raw size is negative, so an unused second number cannot match by accident.
    int64_t numbers[2] = {-1, -1};
    RuleTest test = nullptr;
    Trim trim;
    RuleAction action = nullptr;

    constexpr Rule then(const Trim &t) const {
        Rule r = *this;
        r.trim = t;
        return r;
    }
    constexpr Rule then(RuleAction a) const {
        Rule r = *this;
        r.action = a;
        return r;
    }
    constexpr Rule then(const Trim &t, RuleAction a) const { return then(t).then(a); }
};

constexpr Rule named(Match m, const char *a, const char *b = nullptr, const char *c = nullptr,
                     const char *d = nullptr) {
    Rule r;
    r.match = m;
    r.names[0] = a;
    r.names[1] = b;
    r.names[2] = c;
    r.names[3] = d;
    return r;
}
constexpr Rule model(const char *a, const char *b = nullptr, const char *c = nullptr, const char *d = nullptr) {
    return named(Match::model, a, b, c, d);
}
constexpr Rule model_begins(const char *a, const char *b = nullptr, const char *c = nullptr) {
    return named(Match::model_prefix, a, b, c);
}
constexpr Rule maker(const char *a, const char *b = nullptr) {
    return named(Match::maker, a, b);
}
constexpr Rule maker_nocase(const char *a) {
    return named(Match::maker_nocase, a);
}
constexpr Rule file_size(int64_t size) {
    Rule r;
    r.match = Match::file_size;
    r.numbers[0] = size;
    return r;
}
constexpr Rule raw_width_of(const char *make, int64_t w, int64_t w2 = -1) {
    Rule r = named(Match::maker_raw_width, make);
    r.numbers[0] = w;
    r.numbers[1] = w2;
    return r;
}
constexpr Rule raw_height_of(const char *make, int64_t h) {
    Rule r = named(Match::maker_raw_height, make);
    r.numbers[0] = h;
    return r;
}
constexpr Rule when(RuleTest test) {
    Rule r;
    r.test = test;
    return r;
}

bool matches(const Rule &r, const RawState &s, const RuleInputs &in) {
    // The state's text is the first argument and the rule's name the second, which begins needs to
    // treat the name as the prefix. Null names are skipped, so a rule may fill one to four slots.
    auto any_name = [&](bool (*f)(const char *, const char *), const char *value) {
        for (const char *name : r.names)
            if (name && f(value, name)) return true;
        return false;
    };
    switch (r.match) {
        case Match::model:
            return any_name(is, s.model);
        case Match::model_prefix:
            return any_name(begins, s.model);
        case Match::maker:
            return any_name(is, s.make);
        case Match::maker_nocase:
            return !strcasecmp(s.make, r.names[0]);
        case Match::file_size:
            return in.fsize == r.numbers[0];
        case Match::maker_raw_width:
            return is(s.make, r.names[0]) && (s.raw_width == r.numbers[0] || s.raw_width == r.numbers[1]);
        case Match::maker_raw_height:
            return is(s.make, r.names[0]) && s.raw_height == r.numbers[0];
        case Match::test:
            return r.test(s, in);
    }
    return false;
}

// Changes nothing by itself; the rules start from it and set just the fields they need.
constexpr Trim kTrim{};

// The common part of the first PowerShot models: four colours in 10-bit
// packed rows.
constexpr Trim kCanonA5 = kTrim.colours(4).decoder(Decoder::packed_load_raw).flags(264);
// The bit depth has no field in Trim, so the rules for these models set it through an action.
void canon_a5_depth(RawState &s, const RuleInputs &) {
    s.tiff_bps = 10;
}

// The KD-400Z decoder, level and byte order, which the KD-510Z and the
// DiMAGE G models share.
constexpr Trim kKonica400z = kTrim.decoder(Decoder::unpacked_load_raw).white(0x3DF).byte_order(0x4D4D);
// minolta also reads the three sizes from this constant, so a change here reaches that branch as
// well.
constexpr Trim kKonica510z = kKonica400z.size(2607, 1956).raw_wide(2624).pattern(0x61616161);
void konica_400z(RawState &s) {
    apply_trim(s, kKonica400z);
}
// Moves the data start by 14 bytes and sets the pattern, then applies the shared trim. That trim
// holds neither an offset nor a pattern, so both values survive it.
void dimage_g_tail(RawState &s) {
    s.data_offset += 14;
    s.filters = 0x61616161;
    konica_400z(s);
}

// The data comes with three samples per pixel, so the function clears the mosaic and picks a
// decoder for it once the sizes are right.
void canon_small_raw(RawState &s, const RuleInputs &) {
    switch (s.width) {
        case 3344:
            // Goes on into the next case on purpose: 3344 loses 66 and then 6 and ends at 3272,
            // while 3872 loses only 6.
            s.width -= 66;
            // fall through
        case 3872:
            s.width -= 6;
            break;
        default:
            break;
    }
    if (s.height > s.width) {
        swap_values(s.height, s.width);
        swap_values(s.raw_height, s.raw_width);
    }
    if (s.width == 7200 && s.height == 3888) {
        // 7200 by 3888 and 6480 by 4320 both make 27993600 pixels: the same samples are just laid
        // out in other rows.
        s.raw_width = s.width = 6480;
        s.raw_height = s.height = 4320;
    }
    s.filters = 0;
    s.tiff_samples = 3;
    s.colors = 3;
    s.load_raw = Decoder::canon_sraw_load_raw;
}

// Settles the sizes first, derives both margins from what the raw size leaves over, and then
// corrects single widths. The colour pattern copy comes last because it depends on the final
// margins.
void fujifilm(RawState &s, const RuleInputs &) {
    if (is(s.model + 7, "S2Pro")) {
        set_text(s.model, "S2Pro");
        s.height = 2144;
        s.width = 2880;
        s.flip = 6;
    }
    s.top_margin = quarter_pair(int(s.raw_height) - s.height);
    s.left_margin = quarter_pair(int(s.raw_width) - s.width);
    if (s.width == 2848 || s.width == 3664) s.filters = 0x16161616;
    if (s.width == 4032 || s.width == 4952 || s.width == 6032 || s.width == 8280) s.left_margin = 0;
    if (s.width == 3328) {
        s.width = 3262;
        s.left_margin = 34;
    }
    if (s.width == 4936) s.left_margin = 4;
    if (is(s.model, "HS50EXR") || is(s.model, "F900EXR")) {
        s.width = static_cast<uint16_t>(s.width + 2);
        s.left_margin = 0;
        s.filters = 0x16161616;
    }
    // raw_width is scaled by the frame count, so an is_raw of 2 doubles it.
    if (s.fuji_layout) s.raw_width = static_cast<uint16_t>(s.raw_width * s.is_raw);
    // The value 9 marks a six-by-six pattern. The visible pattern starts at the margins: with top
    // 2 and left 1, its first cell comes from xtrans_abs[2][1].
    if (s.filters == 9)
        for (int c = 0; c < 36; c++)
            (&s.xtrans[0][0])[c] = s.xtrans_abs[(c / 6 + s.top_margin) % 6][(c + s.left_margin) % 6];
}

void minolta(RawState &s, const RuleInputs &) {
    if (s.load_raw == Decoder::none) {
        s.maximum = 0xFFF;
        s.load_raw = Decoder::unpacked_load_raw;
    }
    if (begins(s.model, "DiMAGE A")) {
        if (is(s.model, "DiMAGE A200")) s.filters = 0x49494949;
        s.tiff_bps = 12;
        s.load_raw = Decoder::packed_load_raw;
    } else if (begins(s.model, "ALPHA") || begins(s.model, "DYNAX") || begins(s.model, "MAXXUM")) {
        char number[64];
        // Cuts the series name and its blank: six characters, or seven when the model starts with
        // M. The copy in number is needed because the new text goes into the same model buffer.
        set_text(number, s.model + 6 + (s.model[0] == 'M'));
        // All three series names share one spelling for the colour lookup. It is built from index
        // 20 on, so the start of the model buffer is not written here.
        std::snprintf(s.model + 20, sizeof s.model - 20, "DYNAX %-10.37s", number);
        adobe_coeff(s.make, s.model + 20);
        s.load_raw = Decoder::packed_load_raw;
    } else if (begins(s.model, "DiMAGE G")) {
        // The name prefix is eight characters long, so index 8 is the digit behind it. Any other
        // digit keeps its sizes but still gets the common tail.
        if (s.model[8] == '4') {
            s.height = 1716;
            s.width = 2304;
        } else if (s.model[8] == '5') {
            s.height = kKonica510z.height;
            s.width = kKonica510z.width;
            s.raw_width = kKonica510z.raw_width;
        } else if (s.model[8] == '6') {
            s.height = 2136;
            s.width = 2848;
        }
        dimage_g_tail(s);
    }
}

void hasselblad(RawState &s, const RuleInputs &) {
    if (s.load_raw == Decoder::lossless_jpeg_load_raw) s.load_raw = Decoder::hasselblad_load_raw;
    if (s.raw_width == 7262) {
        s.height = 5444;
        s.width = 7248;
        s.top_margin = 4;
        s.left_margin = 7;
        s.filters = 0x61616161;
    } else if (s.raw_width == 7410 || s.raw_width == 8282) {
        s.height = static_cast<uint16_t>(s.height - 84);
        s.width = static_cast<uint16_t>(s.width - 82);
        s.top_margin = 4;
        s.left_margin = 41;
        s.filters = 0x61616161;
    } else if (s.raw_width == 8384) {
        s.height = 6208;
        s.width = 8280;
        s.top_margin = 96;
        s.left_margin = 46;
    } else if (s.raw_width == 9044) {
        s.height = 6716;
        s.width = 8964;
        s.top_margin = 8;
        s.left_margin = 40;
        s.load_flags = 256;
        s.black += 256;
        s.maximum = 0x8101;
    } else if (s.raw_width == 4090) {
        set_text(s.model, "V96C");
        s.top_margin = 6;
        s.height = static_cast<uint16_t>(s.height - 6);
        s.left_margin = 3;
        s.width = static_cast<uint16_t>(s.width - 10);
        s.filters = 0x61616161;
    }
    // Runs after the width branches because it clears the pattern they set. Four samples give
    // is_raw 5, one more than the samples themselves.
    if (s.tiff_samples > 1) {
        s.is_raw = s.tiff_samples + 1;
        s.filters = 0;
    }
}

// Takes the white level from the data itself, picks the decoder by sample count and tile layout,
// and then tells the models apart by size. The branches on size come after the sample count test
// and may set the pattern again.
void leaf(RawState &s, const RuleInputs &) {
    s.maximum = 0x3FFF;
    fseek_raw(s.data_offset, SEEK_SET);
    ljpeg_header jh;
    // The JPEG header is read at the data offset, hence the seek. Only a valid header with 15 bits
    // lowers the level from 0x3FFF to 0x1FFF; anything else keeps the default.
    if (ljpeg_start(&jh, 1) && jh.bits == 15) s.maximum = 0x1FFF;
    if (s.tiff_samples > 1) s.filters = 0;
    if (s.tiff_samples > 1 || s.tile_length < s.raw_height) {
        s.load_raw = Decoder::leaf_hdr_load_raw;
        s.raw_width = static_cast<uint16_t>(s.tile_width);
    }
    // For sizes other than zero the OR equals 2048 only when both sides are 2048.
    if ((s.width | s.height) == 2048) {
        if (s.tiff_samples == 1) {
            s.filters = 1;
            set_text(s.cdesc, "RBTG");
            set_text(s.model, "CatchLight");
            s.top_margin = 8;
            s.left_margin = 18;
            s.height = 2032;
            s.width = 2016;
        } else {
            set_text(s.model, "DCB2");
            s.top_margin = 10;
            s.left_margin = 16;
            s.height = 2028;
            s.width = 2022;
        }
    } else if (s.width + s.height == 3144 + 2060) {
        // The sum 5204 catches 3144 by 2060 in either orientation; the test below tells which side
        // is the longer and swaps margins and pattern to suit.
        if (!s.model[0]) set_text(s.model, "Cantare");
        if (s.width > s.height) {
            s.top_margin = 6;
            s.left_margin = 32;
            s.height = 2048;
            s.width = 3072;
            s.filters = 0x61616161;
        } else {
            s.left_margin = 6;
            s.top_margin = 32;
            s.width = 2048;
            s.height = 3072;
            s.filters = 0x16161616;
        }
        // Without a first camera multiplier, or for a name starting with V, the image is treated
        // as having no mosaic and the pattern just set is cleared; otherwise the samples count as
        // frames.
        if (!s.cam_mul[0] || s.model[0] == 'V')
            s.filters = 0;
        else
            s.is_raw = s.tiff_samples;
    } else if (s.width == 2116) {
        set_text(s.model, "Valeo 6");
        s.top_margin = 30;
        // The same border goes on both sides: 30 rows at the top and 30 at the bottom make 60, and
        // 55 columns twice make 110.
        s.height = static_cast<uint16_t>(s.height - 60);
        s.left_margin = 55;
        s.width = static_cast<uint16_t>(s.width - 110);
        s.filters = 0x49494949;
    } else if (s.width == 3171) {
        set_text(s.model, "Valeo 6");
        s.top_margin = 24;
        s.height = static_cast<uint16_t>(s.height - 48);
        s.left_margin = 24;
        s.width = static_cast<uint16_t>(s.width - 48);
        s.filters = 0x16161616;
    }
}

void panasonic(RawState &s, const RuleInputs &in) {
    // Eight bytes hold seven pixels, so a row of 4060 pixels takes 4640 bytes. If the bytes behind
    // the data offset make raw_height such rows, rounded down, the packed decoder is chosen; the
    // zero test guards the division.
    const int64_t row_bytes = int64_t(s.raw_width) * 8 / 7;
    if (row_bytes && (in.flen - s.data_offset) / row_bytes == s.raw_height) s.load_raw = Decoder::panasonic_load_raw;
    if (s.load_raw == Decoder::none) {
        s.load_raw = Decoder::unpacked_load_raw;
        s.load_flags = 4;
    }
    s.zero_is_bad = 1;
    // The table below holds changes relative to this raised height, so the increase and its limit
    // at raw_height come first.
    s.height = static_cast<uint16_t>(s.height + 12);
    if (s.height > s.raw_height) s.height = s.raw_height;
    for (size_t i = 0; i < kPanasonicSensorCount; i++) {
        const PanasonicSensorRow &r = kPanasonicSensors[i];
        if (!(r.left | r.top | r.width_change | r.height_change)) continue;  // not measured
        if (s.raw_width == r.raw_width && s.raw_height == r.raw_height) {
            s.left_margin = static_cast<uint16_t>(r.left);
            s.top_margin = static_cast<uint16_t>(r.top);
            s.width = static_cast<uint16_t>(s.width + r.width_change);
            s.height = static_cast<uint16_t>(s.height + r.height_change);
        }
    }
    // Picks one of four patterns by the low two bits of filters - 1. An odd left margin flips the
    // low index bit and an odd top margin the high one: filters 1 gives 0x94949494, with left
    // margin 1 it gives 0x61616161, with top margin 1 0x49494949. The cast stops a signed char
    // from spreading its sign into the product.
    s.filters =
            0x01010101u *
            static_cast<uint8_t>("\x94\x61\x49\x16"[((s.filters - 1) ^ (s.left_margin & 1) ^ (s.top_margin << 1)) & 3]);
}

void olympus(RawState &s, const RuleInputs &in) {
    s.height = static_cast<uint16_t>(s.height + (s.height & 1));
    // A pattern from the metadata wins over the one already in the state.
    if (s.exif_cfa) s.filters = s.exif_cfa;
    if (s.width == 4100) s.width = 4096;
    if (s.width == 4080) s.width = 4056;
    if (s.width == 9280) {
        s.width = 9274;
        s.height = static_cast<uint16_t>(s.height - 6);
    }
    if (s.load_raw == Decoder::unpacked_load_raw) s.load_flags = 4;
    s.tiff_bps = 12;
    if (is(s.model, "E-300") || is(s.model, "E-500")) {
        s.width = static_cast<uint16_t>(s.width - 20);
        if (s.load_raw == Decoder::unpacked_load_raw) {
            s.maximum = 0xFC3;
            std::memset(s.cblack, 0, sizeof s.cblack);
        }
    } else if (is(s.model, "E-330")) {
        s.width = static_cast<uint16_t>(s.width - 30);
        if (s.load_raw == Decoder::unpacked_load_raw) s.maximum = 0xF79;
    } else if (is(s.model, "SP550UZ")) {
        s.thumb_offset = 0xA39800;
        // The preview runs from its fixed offset to the end of the file, so its length follows
        // from flen.
        s.thumb_length = static_cast<uint32_t>(in.flen - s.thumb_offset);
        s.thumb_height = 480;
        s.thumb_width = 640;
    } else if (is(s.model, "TG-4")) {
        s.width = static_cast<uint16_t>(s.width - 16);
    } else if (is(s.model, "TG-5")) {
        s.width = static_cast<uint16_t>(s.width - 6);
    }
}

void kodak_c603(RawState &s, const RuleInputs &) {
    s.order = 0x4949;
    // A known pattern and data offset mean that the file carries its own 256-entry curve, at one
    // of two places chosen by the offset. Otherwise a gamma curve is computed, as for a file that
    // camera_table_rules renamed and left with no pattern.
    if (s.filters && s.data_offset) {
        fseek_raw(s.data_offset < 4096 ? 168 : 5252, SEEK_SET);
        read_shorts(s.curve, 256);
    } else {
        gamma_curve(0, 3.875, 1, 255);
    }
    s.load_raw = s.filters             ? Decoder::eight_bit_load_raw
                 : is(s.model, "C330") ? Decoder::kodak_c330_load_raw
                                       : Decoder::kodak_c603_load_raw;
    // Has to be worked out before the next line replaces the depth with 8.
    s.load_flags = s.tiff_bps > 16;
    s.tiff_bps = 8;
}

// Cleans up the name and handles monochrome models first, then sets sizes, offset and decoder for
// the model. Later tests work on the shortened names, so the order of the renames matters.
void kodak(RawState &s, const RuleInputs &in) {
    bool bw = false;
    if (s.filters == 0xFFFFFFFFu) s.filters = 0x61616161;
    if (begins(s.model, "NC2000") || begins(s.model, "EOSDCS") || begins(s.model, "DCS4")) {
        s.width = static_cast<uint16_t>(s.width - 4);
        s.left_margin = 2;
        // Ends the name at a blank behind its first six characters. A letter in that place stays,
        // which the comparison in the next line needs.
        if (s.model[6] == ' ') s.model[6] = 0;
        if (is(s.model, "DCS460A")) bw = true;
    } else if (is(s.model, "DCS660M")) {
        s.black = 214;
        bw = true;
    } else if (is(s.model, "DCS760M")) {
        bw = true;
    }
    if (bw) {
        s.colors = 1;
        s.filters = 0;
    }
    if (is(s.model + 4, "20X")) set_text(s.cdesc, "MYCY");
    // The name may hold other text around this part. Cut to it, the model also passes the prefix
    // test that follows and gets the sizes set there.
    if (std::strstr(s.model, "DC25")) {
        set_text(s.model, "DC25");
        s.data_offset = 15424;
    }
    if (begins(s.model, "DC2")) {
        s.height = 242;
        s.raw_height = 244;
        if (in.flen < 100000) {
            s.raw_width = 256;
            s.width = 249;
            // Gives a 4:3 picture: 249 * 1.29585 / 242 is 1.3333.
            s.pixel_aspect = 1.2958500669344042;
        } else {
            s.raw_width = 512;
            s.width = 501;
            s.pixel_aspect = 0.6384335885869012;
        }
        s.top_margin = s.left_margin = 1;
        s.colors = 4;
        s.filters = 0x8D8D8D8D;
        simple_coeff(1);
        s.pre_mul[1] = 1.179f;
        s.pre_mul[2] = 1.209f;
        s.pre_mul[3] = 1.036f;
        s.load_raw = Decoder::eight_bit_load_raw;
    } else if (is(s.model, "40")) {
        set_text(s.model, "DC40");
        s.height = 512;
        s.width = 768;
        s.data_offset = 1152;
        s.load_raw = Decoder::kodak_radc_load_raw;
        s.tiff_bps = 12;
    } else if (std::strstr(s.model, "DC50")) {
        set_text(s.model, "DC50");
        s.height = 512;
        s.width = 768;
        s.data_offset = 19712;
        s.load_raw = Decoder::kodak_radc_load_raw;
    } else if (std::strstr(s.model, "DC120")) {
        set_text(s.model, "DC120");
        s.height = 976;
        s.width = 848;
        s.pixel_aspect = 1.5345911949685533;
        s.load_raw = s.tiff_compress == 7 ? Decoder::kodak_jpeg_load_raw : Decoder::kodak_dc120_load_raw;
    } else if (is(s.model, "DCS200")) {
        s.thumb_height = 128;
        s.thumb_width = 192;
        s.thumb_offset = 6144;
        s.thumb_misc = 360;
        s.black = 17;
    }
}

void quicktake(RawState &s, const RuleInputs &in) {
    // The first ten characters of the model stay and the rest is replaced, with the room behind
    // them as the limit.
    if (in.head[5]) set_text(s.model + 10, sizeof s.model - 10, "200");
    fseek_raw(544, SEEK_SET);
    s.height = get2();
    s.width = get2();
    get4();
    // The word at 552 decides how long the header is: 30 puts the data at 738, another value at
    // 736.
    s.data_offset = get2() == 30 ? 738 : 736;
    if (s.height > s.width) {
        swap_values(s.height, s.width);
        // Higher than wide means a turned picture; the sizes are swapped and the word six bytes
        // before the data gives the direction. Only when both of its low bits are set is flip 6.
        fseek_raw(s.data_offset - 6, SEEK_SET);
        s.flip = (~get2() & 3) ? 5 : 6;
    }
    s.filters = 0x61616161;
}

// Known raw widths set the visible area; others keep the sizes they came with. Pattern and decoder
// are set either way.
void rollei(RawState &s, const RuleInputs &) {
    switch (s.raw_width) {
        case 1316:
            s.height = 1030;
            s.width = 1300;
            s.top_margin = 1;
            s.left_margin = 6;
            break;
        case 2568:
            s.height = 1960;
            s.width = 2560;
            s.top_margin = 2;
            s.left_margin = 8;
            break;
        default:
            break;
    }
    s.filters = 0x16161616;
    s.load_raw = Decoder::rollei_load_raw;
}

// The per-model rules in the order they are tried; the first that matches
// is the only one applied.
const Rule kModelRules[] = {
        when([](const RawState &s, const RuleInputs &) {
            // The same depth of 15 keeps these files out of the sensor table in
            // camera_table_rules.
            return is(s.make, "Canon") && s.tiff_bps == 15;
        }).then(canon_small_raw),
        model("PowerShot 600")
                .then(kTrim.size(854, 613)
                              .raw_wide(896)
                              .colours(4)
                              .pattern(0xE1E4E1E4)
                              .decoder(Decoder::canon_600_load_raw)),
        model("PowerShot A5", "PowerShot A5 Zoom")
                .then(kCanonA5.size(960, 773).raw_wide(992).pattern(0x1E4E1E4E),
                      [](RawState &s, const RuleInputs &in) {
                          s.pixel_aspect = 1.0893617021276596;
                          canon_a5_depth(s, in);
                      }),
        model("PowerShot A50").then(kCanonA5.size(1290, 968).raw_wide(1320).pattern(0x1B4E4B1E), canon_a5_depth),
        model("PowerShot Pro70").then(kCanonA5.size(1552, 1024).pattern(0x1E4B4E1B), canon_a5_depth),
        model("PowerShot Pro90 IS", "PowerShot G1").then(kTrim.colours(4).pattern(0xB4B4B4B4)),
        model("PowerShot A610").then([](RawState &s, const RuleInputs &) {
            // The name alone does not settle this one, so the file content decides whether it is
            // replaced.
            if (canon_s2is()) set_text(s.model, "PowerShot S2 IS");
        }),
        model("PowerShot SX220 HS").then([](RawState &s, const RuleInputs &) { s.mask[1][3] = -4; }),
        model("EOS D2000C")
                .then(kTrim.pattern(0x61616161), [](RawState &s, const RuleInputs &) { s.black = s.curve[200]; }),
        model("EOS 80D").then(
                kTrim.change(0, 2),
                [](RawState &s, const RuleInputs &) { s.top_margin = static_cast<uint16_t>(s.top_margin - 2); }),
        model("D1").then([](RawState &s, const RuleInputs &) {
            s.cam_mul[0] *= 256 / 527.0f;
            s.cam_mul[2] *= 256 / 317.0f;
        }),
        model("D1X").then(kTrim.change(-4, 0), [](RawState &s, const RuleInputs &) { s.pixel_aspect = 0.5; }),
        model("D40X", "D60", "D80", "D3000").then(kTrim.change(-4, -3)),
        model("D3", "D3S", "D700").then(kTrim.change(-4, 0).left_margin(2)),
        model("D3100").then(kTrim.change(-28, 0).left_margin(6)),
        model("D5000", "D90").then(kTrim.change(-42, 0)),
        model("D5100", "D7000", "COOLPIX A").then(kTrim.change(-44, 0)),
        model("D3200").then(kTrim.change(-46, 0)),
        model_begins("D6", "D800").then(kTrim.change(-46, 0)),
        model("D4", "Df").then(kTrim.change(-52, 0).left_margin(2)),
        model_begins("D40", "D50", "D70").then(kTrim.change(-1, 0)),
        model("D100").then([](RawState &s, const RuleInputs &) {
            if (s.load_flags) {
                // The next line adds three again to the width set here: 3037 becomes 3040 visible
                // and 3043 raw columns.
                s.width = static_cast<uint16_t>(s.width + 3);
                s.raw_width = static_cast<uint16_t>(s.width + 3);
            }
        }),
        model("D200").then(kTrim.change(-4, 0).left_margin(1).pattern(0x94949494)),
        model_begins("D2H").then(kTrim.change(-14, 0).left_margin(6)),
        model_begins("D2X").then([](RawState &s, const RuleInputs &) {
            if (s.width == 3264)
                s.width = 3232;
            else
                s.width = static_cast<uint16_t>(s.width - 8);
        }),
        model_begins("D300").then(kTrim.change(-32, 0)),
        model_begins("COOLPIX B").then(kTrim.flags(24)),
        when([](const RawState &s, const RuleInputs &) { return begins(s.model, "COOLPIX P") && s.raw_width != 4032; })
                .then(kTrim.flags(24).pattern(0x94949494),
                      [](RawState &s, const RuleInputs &) {
                          // Index 9 is the character behind the matched prefix; the higher black
                          // level applies from ISO 400 up.
                          if (s.model[9] == '7' && s.iso_speed >= 400) s.black = 255;
                      }),
        model_begins("1 ").then(kTrim.change(0, -2)),
        file_size(1581060).then([](RawState &s, const RuleInputs &) {
            simple_coeff(3);
            s.pre_mul[0] = 1.2085f;
            s.pre_mul[1] = 1.0943f;
            s.pre_mul[3] = 1.1103f;
        }),
        file_size(3178560).then([](RawState &s, const RuleInputs &) {
            s.cam_mul[0] *= 4;
            s.cam_mul[2] *= 4;
        }),
        file_size(4771840).then([](RawState &s, const RuleInputs &) {
            // The tail of the file is examined only when no timestamp was found. The name check
            // that follows sees both a model set here and one set earlier.
            if (!s.timestamp && nikon_e995()) set_text(s.model, "E995");
            if (!is(s.model, "E995")) {
                s.filters = 0xB4B4B4B4;
                simple_coeff(3);
                s.pre_mul[0] = 1.196f;
                s.pre_mul[1] = 1.246f;
                s.pre_mul[2] = 1.018f;
            }
        }),
        file_size(2940928).then([](RawState &s, const RuleInputs &) {
            if (!s.timestamp && !nikon_e2100()) set_text(s.model, "E2500");
            if (is(s.model, "E2500")) {
                s.height = static_cast<uint16_t>(s.height - 2);
                s.load_flags = 6;
                s.colors = 4;
                s.filters = 0x4B4B4B4B;
            }
        }),
        file_size(4775936).then([](RawState &s, const RuleInputs &) {
            // May replace make and model, and the tests below depend on the result: an E followed
            // by 3200 is under 3700 and gets another pattern.
            if (!s.timestamp) nikon_3700();
            if (s.model[0] == 'E' && std::strtol(s.model + 1, nullptr, 10) < 3700) s.filters = 0x49494949;
            if (is(s.model, "Optio 33WR")) {
                s.flip = 1;
                s.filters = 0x16161616;
            }
            if (s.make[0] == 'O') {
                // Measures the pattern under two storage layouts: rows far apart in the file, and
                // rows 3096 bytes apart. The stronger answer wins, so -5 against 40 selects the
                // second and its load flags; only the sign of the winner decides about the
                // pattern.
                int i = find_green(12, 32, 1188864, 3576832);
                const int c = find_green(12, 32, 2383920, 2387016);
                if (std::abs(i) < std::abs(c)) {
                    i = c;
                    s.load_flags = 24;
                }
                if (i < 0) s.filters = 0x61616161;
            }
        }),
        file_size(5869568).then([](RawState &s, const RuleInputs &) {
            if (!s.timestamp && minolta_z2()) {
                set_text(s.make, "Minolta");
                set_text(s.model, "DiMAGE Z2");
            }
            // Tests the make after the possible rename above, so the renamed files get 30.
            s.load_flags = s.make[0] == 'M' ? 30 : 6;
        }),
        file_size(6291456).then([](RawState &s, const RuleInputs &) {
            fseek_raw(0x300000, SEEK_SET);
            // The assignment keeps the guessed order in both cases; only a big-endian result
            // brings margins, level and name.
            if ((s.order = guess_byte_order(0x10000)) == 0x4D4D) {
                s.top_margin = 16;
                s.height = static_cast<uint16_t>(s.height - 16);
                s.left_margin = 28;
                s.width = static_cast<uint16_t>(s.width - 28);
                s.maximum = 0xF5C0;
                set_text(s.make, "ISG");
                s.model[0] = 0;
            }
        }),
        maker("Fujifilm").then(fujifilm),
        model("KD-400Z").then(kKonica400z.size(2312, 1712).raw_wide(2336)),
        model("KD-510Z").then(kKonica510z, [](RawState &s, const RuleInputs &) { s.data_offset += 14; }),
        maker_nocase("Minolta").then(minolta),
        model("*ist D").then(kTrim.decoder(Decoder::unpacked_load_raw),
                             [](RawState &s, const RuleInputs &) { s.data_error = -1; }),
        model("*ist DS").then(kTrim.change(0, -2)),
        raw_width_of("Samsung", 4704).then(kTrim.change(-16, -8).left_margin(8).top_margin(8).flags(256)),
        raw_height_of("Samsung", 3714)
                .then(kTrim.change(0, -18).wide(5536).pattern(0x61616161).colours(3),
                      [](RawState &s, const RuleInputs &) {
                          // For a raw width of 5600 the margins are 64 and 18; every other width
                          // gets none.
                          s.top_margin = 18;
                          s.left_margin = static_cast<uint16_t>(s.raw_width - 5536);
                          if (s.raw_width != 5600) s.left_margin = s.top_margin = 0;
                      }),
        raw_width_of("Samsung", 5632)
                .then(kTrim.byte_order(0x4949).high(3694).top_margin(2),
                      [](RawState &s, const RuleInputs &) {
                          // Margin and width add up to 5574: 12 bits give 44 and 5530, 14 bits
                          // give 46 and 5528.
                          s.left_margin = static_cast<uint16_t>(32 + s.tiff_bps);
                          s.width = static_cast<uint16_t>(5574 - s.left_margin);
                          if (s.tiff_bps == 12) s.load_flags = 80;
                      }),
        raw_width_of("Samsung", 5664)
                .then(kTrim.change(0, -17).wide(5544).left_margin(96).top_margin(17).pattern(0x49494949)),
        raw_width_of("Samsung", 6496)
                .then(kTrim.pattern(0x61616161),
                      [](RawState &s, const RuleInputs &) {
                          // 2^(bits - 7), for the depths such a level can have.
                          s.black = s.tiff_bps >= 7 && s.tiff_bps < 39
                                            ? static_cast<unsigned>(uint64_t(1) << (s.tiff_bps - 7))
                                            : 0;
                      }),
        model("EX1").then(kTrim.byte_order(0x4949).change(-6, -20).top_margin(2),
                          [](RawState &s, const RuleInputs &) {
                              // The trim has already taken 6 columns off, so this asks for more
                              // than 3688 before the rule. Such files lose 10 more rows and 46
                              // more columns.
                              if (s.width > 3682) {
                                  s.height = static_cast<uint16_t>(s.height - 10);
                                  s.width = static_cast<uint16_t>(s.width - 46);
                                  s.top_margin = 8;
                              }
                          }),
        model("WB2000").then(kTrim.byte_order(0x4949).change(-10, -3).top_margin(2),
                             [](RawState &s, const RuleInputs &) {
                                 if (s.width > 3718) {
                                     s.height = static_cast<uint16_t>(s.height - 28);
                                     s.width = static_cast<uint16_t>(s.width - 56);
                                     s.top_margin = 8;
                                 }
                             }),
        when([](const RawState &s, const RuleInputs &) {
            return std::strstr(s.model, "WB550") != nullptr;
        }).then([](RawState &s, const RuleInputs &) { set_text(s.model, "WB550"); }),
        model("EX2F").then(kTrim.size(4070, 3045)
                                   .top_margin(3)
                                   .byte_order(0x4949)
                                   .pattern(0x49494949)
                                   .decoder(Decoder::unpacked_load_raw)),
        model("STV680 VGA").then([](RawState &s, const RuleInputs &) { s.black = 16; }),
        model("N95").then(kTrim.top_margin(2),
                          [](RawState &s, const RuleInputs &) { s.height = static_cast<uint16_t>(s.raw_height - 2); }),
        model("640x480").then([](RawState &, const RuleInputs &) { gamma_curve(0.45, 4.5, 1, 255); }),
        maker("Hasselblad").then(hasselblad),
        maker("Sinar").then([](RawState &s, const RuleInputs &) {
            if (s.load_raw == Decoder::none) s.load_raw = Decoder::unpacked_load_raw;
            if (s.is_raw > 1) s.filters = 0;
            s.maximum = 0x3FFF;
        }),
        maker("Leaf").then(leaf),
        maker("Leica", "Panasonic").then(panasonic),
        model("C770UZ").then(kTrim.size(2304, 1718).pattern(0x16161616).decoder(Decoder::packed_load_raw).flags(30)),
        maker("Olympus").then(olympus),
        model("N Digital")
                .then(kTrim.size(3072, 2047).pattern(0x61616161).offset(0x1A00).decoder(Decoder::packed_load_raw)),
        model("DSC-F828")
                .then(kTrim.wide(3288)
                              .left_margin(5)
                              .offset(862144)
                              .decoder(Decoder::sony_load_raw)
                              .pattern(0x9C9C9C9C)
                              .colours(4),
                      [](RawState &s, const RuleInputs &) {
                          s.mask[1][3] = -17;
                          set_text(s.cdesc, "RGBE");
                      }),
        model("DSC-V3").then(kTrim.wide(3109).left_margin(59).offset(787392).decoder(Decoder::sony_load_raw),
                             [](RawState &s, const RuleInputs &) { s.mask[0][1] = 9; }),
        raw_width_of("Sony", 3984).then(kTrim.wide(3925).byte_order(0x4D4D)),
        raw_width_of("Sony", 4288, 8000).then(kTrim.change(-32, 0)),
        raw_width_of("Sony", 4600).then([](RawState &s, const RuleInputs &) {
            if (is(s.model, "DSLR-A350")) s.height = static_cast<uint16_t>(s.height - 4);
        }),
        raw_width_of("Sony", 4928).then([](RawState &s, const RuleInputs &) {
            if (s.height < 3280) s.width = static_cast<uint16_t>(s.width - 8);
        }),
        raw_width_of("Sony", 5504).then([](RawState &s, const RuleInputs &) {
            s.width = static_cast<uint16_t>(s.width - (s.height > 3664 ? 8 : 32));
        }),
        raw_width_of("Sony", 6048)
                .then(kTrim.change(-24, 0),
                      [](RawState &s, const RuleInputs &) {
                          // Two model groups lose 6 columns more, 30 in all with the trim.
                          if (std::strstr(s.model, "RX1") || std::strstr(s.model, "A99"))
                              s.width = static_cast<uint16_t>(s.width - 6);
                      }),
        raw_width_of("Sony", 7392).then(kTrim.change(-30, 0)),
        model("DSLR-A100")
                .then(kTrim.pattern(0x61616161),
                      [](RawState &s, const RuleInputs &) {
                          if (s.width == 3880) {
                              s.height = static_cast<uint16_t>(s.height - 1);
                              // The increment comes first, so both widths end one above the old
                              // raw width.
                              s.width = ++s.raw_width;
                          } else {
                              s.height = static_cast<uint16_t>(s.height - 4);
                              s.width = static_cast<uint16_t>(s.width - 4);
                              s.order = 0x4D4D;
                              s.load_flags = 2;
                          }
                      }),
        model("PIXL").then(kTrim.change(-32, -4).left_margin(32).top_margin(4),
                           [](RawState &, const RuleInputs &) { gamma_curve(0, 7, 1, 255); }),
        model("C603", "C330", "12MP").then(kodak_c603),
        when([](const RawState &s, const RuleInputs &) { return !strncasecmp(s.model, "EasyShare", 9); })
                .then(kTrim.decoder(Decoder::packed_load_raw),
                      [](RawState &s, const RuleInputs &) {
                          // Moves the start to one of two fixed places: anything below 0x15000
                          // goes there, the rest to 0x17000.
                          s.data_offset = s.data_offset < 0x15000 ? 0x15000 : 0x17000;
                      }),
        maker_nocase("Kodak").then(kodak),
        model("Fotoman Pixtura")
                .then(kTrim.size(768, 512).offset(3632).decoder(Decoder::kodak_radc_load_raw).pattern(0x61616161),
                      [](RawState &, const RuleInputs &) { simple_coeff(2); }),
        model_begins("QuickTake").then(quicktake),
        when([](const RawState &s, const RuleInputs &) {
            // Files for which a decoder is already chosen do not match and keep it.
            return is(s.make, "Rollei") && s.load_raw == Decoder::none;
        }).then(rollei),
};

}  // namespace

// Meant to run once make, model and sizes are in the state, as the rules test them. head must hold
// at least six bytes, since the quicktake action looks at head[5]. Without a match nothing
// changes.
void per_model_rules(int64_t fsize, int64_t flen, const uint8_t *head) {
    RawState &s = state;
    const RuleInputs in{fsize, flen, head};
    // The table order is part of the rules: exact names that lose 4 columns stand before a
    // two-character prefix that takes 46 and would catch one of them.
    for (const Rule &rule : kModelRules) {
        if (!matches(rule, s, in)) continue;
        // Comes before the action, so an action works on trimmed sizes and may overrule the trim.
        apply_trim(s, rule.trim);
        if (rule.action) rule.action(s, in);
        return;
    }
}

}  // namespace vzraw
