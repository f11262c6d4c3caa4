/*
 * Encodes samples as a lossless JPEG stream in two passes. The first predicts every sample as a
 * decoder would and stores the differences; counting their bit lengths then gives Huffman codes
 * fitted to the data. The second writes the headers and packs the codes with BitWriter.
 * HuffmanCode is the common form of a code, whether built from counts or read back from a table by
 * codesFromTable or codesFromFill. Predictor and the writing loop must agree on where restarts
 * fall, or the stream will not decode.
 */
#include "ljpeg_encoder.h"

#include <algorithm>
#include <stdexcept>

namespace rawfix {

void BitWriter::emit(uint8_t b) {
    out_.push_back(b);
    // Inside JPEG scan data a 0xFF byte would read as the start of a marker; the zero after it
    // marks it as data.
    if (stuff_ && b == 0xFF) out_.push_back(0x00);
}

// Writes the low n bits, highest first. Up to 7 bits wait in acc_ between calls, so flush must
// come before the bytes are taken.
void BitWriter::put(uint32_t bits, int n) {
    for (int i = n - 1; i >= 0; i--) {
        acc_ = (acc_ << 1) | ((bits >> i) & 1);
        if (++n_ == 8) {
            emit(uint8_t(acc_));
            acc_ = 0;
            n_ = 0;
        }
    }
}

// Pads to a byte boundary and adds nothing when already on one. Pending bits 101 padded with ones
// give 10111111.
void BitWriter::flush(bool ones) {
    while (n_) put(ones ? 1 : 0, 1);
}

// Needs at least one nonzero count among the first 256. A single used symbol gets the one-bit code
// 0.
HuffmanCode buildHuffman(const std::vector<uint64_t> &freqIn) {
    // Code lengths by the method of T.81 Annex K.2: a reserved symbol keeps
    // the all-ones code free, and lengths above 16 are folded back.
    std::vector<uint64_t> freq(257, 0);
    for (size_t i = 0; i < freqIn.size() && i < 256; i++) freq[i] = freqIn[i];
    // The smallest possible count, and the highest index wins ties below, so the reserved symbol
    // ends up among the longest codes.
    freq[256] = 1;
    std::vector<int> codesize(257, 0), others(257, -1);
    for (;;) {
        int v1 = -1, v2 = -1;
        for (int i = 0; i < 257; i++) {
            if (!freq[i]) continue;
            if (v1 < 0 || freq[i] <= freq[v1]) v1 = i;
        }
        for (int i = 0; i < 257; i++) {
            if (!freq[i] || i == v1) continue;
            if (v2 < 0 || freq[i] <= freq[v2]) v2 = i;
        }
        // A single tree is left, so all code lengths are final.
        if (v2 < 0) break;
        // Merging two trees puts every symbol in both one level deeper. others links the symbols
        // of a tree as a list: each loop walks one list and adds 1, and between them the second
        // list is hung on the end of the first.
        freq[v1] += freq[v2];
        freq[v2] = 0;
        for (;;) {
            codesize[v1]++;
            if (others[v1] < 0) break;
            v1 = others[v1];
        }
        others[v1] = v2;
        for (;;) {
            codesize[v2]++;
            if (others[v2] < 0) break;
            v2 = others[v2];
        }
    }
    int bits[300] = {};
    for (int i = 0; i < 257; i++)
        if (codesize[i]) bits[codesize[i]]++;
    for (int i = 299; i > 16; i--)
        while (bits[i] > 0) {
            // Two codes of length i go: one takes their common prefix at i - 1, the other shares a
            // split shorter code of length j. With i = 17 and j = 15, length 17 loses 2, length 16
            // gains 3 and length 15 loses 1, so the total number of codes stays the same.
            int j = i - 2;
            while (bits[j] == 0) j--;
            bits[i] -= 2;
            bits[i - 1]++;
            bits[j + 1] += 2;
            bits[j]--;
        }
    int i = 16;
    while (bits[i] == 0) i--;
    // It sits at the greatest length still in use, so taking it out leaves the all-ones code
    // unassigned.
    bits[i]--;  // the reserved symbol
    HuffmanCode h;
    for (int l = 1; l <= 16; l++) h.counts[l - 1] = uint8_t(bits[l]);
    // Ordered by the lengths before folding, then by value. Folding changed only the counts, so
    // the final length of a symbol comes from its place in this list.
    for (int l = 1; l < 300; l++)
        for (int s = 0; s < 256; s++)
            if (codesize[s] == l) h.symbols.push_back(uint8_t(s));
    // Canonical codes in symbol order, lengths from the counts.
    unsigned code = 0;
    size_t k = 0;
    for (int l = 1; l <= 16; l++) {
        for (int n = 0; n < h.counts[l - 1]; n++, k++) {
            // Codes of one length are consecutive, and each step to the next length appends a zero
            // bit. One code each of lengths 1, 2 and 3 gives 0, 10 and 110.
            h.code[h.symbols[k]] = uint16_t(code++);
            h.length[h.symbols[k]] = uint8_t(l);
        }
        code <<= 1;
    }
    return h;
}

// The layout of a DHT segment after its id byte: 16 counts, then the symbols by rising code
// length.
std::vector<uint8_t> huffmanTable(const HuffmanCode &h) {
    std::vector<uint8_t> v(h.counts, h.counts + 16);
    v.insert(v.end(), h.symbols.begin(), h.symbols.end());
    return v;
}

// Reads 16 bytes plus as many as the counts add up to; the table must be that long.
HuffmanCode codesFromTable(const uint8_t *table) {
    HuffmanCode h;
    std::copy(table, table + 16, h.counts);
    unsigned code = 0;
    size_t k = 0;
    for (int l = 1; l <= 16; l++) {
        for (int n = 0; n < table[l - 1]; n++, k++) {
            const uint8_t sym = table[16 + k];
            h.symbols.push_back(sym);
            // A repeated symbol keeps its first, shortest code, but the later entry still uses up
            // a code value.
            if (!h.length[sym]) {
                h.code[sym] = uint16_t(code);
                h.length[sym] = uint8_t(l);
            }
            code++;
        }
        code <<= 1;
    }
    return h;
}

HuffmanCode codesFromFill(const uint16_t *words, int n, int bits) {
    HuffmanCode h;
    unsigned start = 0;
    for (int i = 0; i < n; i++) {
        const int len = words[i] >> 8;
        const uint8_t sym = uint8_t(words[i]);
        if (!h.length[sym]) {
            h.code[sym] = uint16_t(start >> (bits - len));
            h.length[sym] = uint8_t(len);
        }
        start += 1u << (bits - len);
    }
    return h;
}

namespace {

void marker(std::vector<uint8_t> &o, unsigned m) {
    o.push_back(0xFF);
    o.push_back(uint8_t(m));
}
// JPEG header fields are big-endian; bits above the low 16 are dropped.
void u16(std::vector<uint8_t> &o, unsigned v) {
    o.push_back(uint8_t(v >> 8));
    o.push_back(uint8_t(v));
}

// The number of bits in the magnitude: 0 gives 0, and 5 and -5 both give 3. Only -32768 reaches
// 16.
int category(int diff) {
    if (diff == -32768) return 16;
    int a = diff < 0 ? -diff : diff, n = 0;
    while (a) {
        n++;
        a >>= 1;
    }
    return n;
}

// The prediction of the decoder for sample c of column col in row jrow.
struct Predictor {
    const LjpegFrame &s;
    int bits;
    std::vector<int> vpred;
    Predictor(const LjpegFrame &table, int b) : s(table), bits(b), vpred(4, 0) {}
    // Half of the sample range, for example 8192 at 14 bits.
    void restart() { std::fill(vpred.begin(), vpred.end(), 1 << (bits - 1)); }
    // As the decoder does: the previous row takes part from the second row
    // on, even right after a restart.
    int operator()(const std::vector<int> &cur, const std::vector<int> &prev, int jrow, int col, int c) {
        const int nc = s.components;
        // The first column has no left neighbour. encodeLjpeg keeps vpred at the first sample of
        // the row before, or at the restart value.
        if (col == 0) return vpred[c];
        int pred = cur[size_t(col - 1) * nc + c];
        if (jrow == 0) return pred;
        // a is the sample above and b the one above and to the left; pred holds the left one. With
        // left 100, above 110 and above left 105, selector 4 predicts 105.
        const int a = prev[size_t(col) * nc + c], b = prev[size_t(col - 1) * nc + c];
        switch (s.psv) {
            case 1:
                return pred;
            case 2:
                return a;
            case 3:
                return b;
            case 4:
                return pred + a - b;
            case 5:
                return pred + ((a - b) >> 1);
            case 6:
                return a + ((pred - b) >> 1);
            case 7:
                return (pred + a) >> 1;
            default:
                return 0;
        }
    }
};

}  // namespace

std::vector<uint8_t> encodeLjpeg(const LjpegFrame &s, const std::vector<uint16_t> &samples) {
    const int nc = s.components, w = s.width, h = s.height;
    if (nc < 1 || nc > 4 || w < 1 || h < 1 || samples.size() != size_t(w) * h * nc)
        throw std::invalid_argument("encodeLjpeg: bad geometry");
    const int bits = s.precision - s.pointTransform;
    // Two passes: the differences, then their codes.
    std::vector<std::vector<int>> diffs(static_cast<size_t>(h));
    std::vector<int> prev(size_t(w) * nc, 0), cur(size_t(w) * nc, 0);
    Predictor predict(s, bits);
    for (int row = 0; row < h; row++) {
        const bool restart = row == 0 || (s.restartRows > 0 && row % s.restartRows == 0);
        if (restart) predict.restart();
        diffs[size_t(row)].resize(size_t(w) * nc);
        for (int col = 0; col < w; col++)
            for (int c = 0; c < nc; c++) {
                // The point transform drops the low bits before prediction, so neighbours and
                // differences are all in the reduced range.
                const int v = samples[(size_t(row) * w + col) * nc + c] >> s.pointTransform;
                const int pred = predict(cur, prev, row, col, c);
                // Differences are taken modulo 65536 and brought into -32768..32767: 0 predicted
                // as 40000 gives 25536, and the decoder's 16-bit sum wraps back to 0.
                int d = (v - pred) & 0xFFFF;
                if (d >= 32768) d -= 65536;
                diffs[size_t(row)][size_t(col) * nc + c] = d;
                cur[size_t(col) * nc + c] = v;
                if (col == 0) predict.vpred[c] = v;
            }
        // The finished row becomes the one above; the other buffer is fully overwritten in the
        // next pass.
        std::swap(cur, prev);
    }
    const int ntables = s.tablePerComponent ? nc : 1;
    std::vector<std::vector<uint64_t>> freq(size_t(ntables), std::vector<uint64_t>(17, 0));
    // Samples are interleaved, so i % nc is the component. The 17 counters cover categories 0 to
    // 16.
    for (const auto &r : diffs)
        for (size_t i = 0; i < r.size(); i++) freq[s.tablePerComponent ? i % nc : 0][size_t(category(r[i]))]++;
    std::vector<HuffmanCode> codes;
    for (auto &f : freq) codes.push_back(buildHuffman(f));

    std::vector<uint8_t> o;
    marker(o, 0xD8);
    marker(o, 0xC3);
    // Segment lengths include their own two bytes but not the marker.
    u16(o, 8 + 3 * nc);
    o.push_back(uint8_t(s.precision));
    u16(o, unsigned(h));
    u16(o, unsigned(w));
    o.push_back(uint8_t(nc));
    for (int c = 0; c < nc; c++) {
        o.push_back(uint8_t(c + 1));
        o.push_back(uint8_t(c == 0 ? s.samplingByte : 0x11));
        o.push_back(0);
    }
    for (int t = 0; t < ntables; t++) {
        const std::vector<uint8_t> table = huffmanTable(codes[size_t(t)]);
        marker(o, 0xC4);
        u16(o, unsigned(2 + 1 + table.size()));
        o.push_back(uint8_t(t));
        o.insert(o.end(), table.begin(), table.end());
    }
    if (s.restartRows > 0) {
        marker(o, 0xDD);
        u16(o, 4);
        // The interval is counted in columns, not rows, and must fit 16 bits.
        u16(o, unsigned(s.restartRows * w));
    }
    marker(o, 0xDA);
    u16(o, unsigned(6 + 2 * nc));
    o.push_back(uint8_t(nc));
    for (int c = 0; c < nc; c++) {
        o.push_back(uint8_t(c + 1));
        // The table number goes in the high four bits, matching the ids written with the tables
        // above.
        o.push_back(uint8_t((s.tablePerComponent ? c : 0) << 4));
    }
    o.push_back(uint8_t(s.psv));
    o.push_back(0);
    o.push_back(uint8_t(s.pointTransform));
    BitWriter bw(true);
    int rst = 0;
    for (int row = 0; row < h; row++) {
        if (row > 0 && s.restartRows > 0 && row % s.restartRows == 0) {
            // A restart begins on a byte boundary. The marker goes straight into o, since
            // BitWriter would put a zero after its 0xFF; its number cycles through 0 to 7.
            bw.flush(true);
            o.insert(o.end(), bw.bytes().begin(), bw.bytes().end());
            bw.bytes().clear();
            marker(o, 0xD0 + (rst++ & 7));
        }
        for (size_t i = 0; i < diffs[size_t(row)].size(); i++) {
            const HuffmanCode &hc = codes[s.tablePerComponent ? i % nc : 0];
            const int d = diffs[size_t(row)][i];
            const int cat = category(d);
            bw.put(hc.code[cat], hc.length[cat]);
            // The extra bits select the value within the category. Negative ones are shifted up by
            // 2^cat - 1: 5 is sent as 101 and -5 as 010, so a leading 0 means negative. Categories
            // 0 and 16 stand for one value each and need no bits.
            if (cat && cat < 16) bw.put(uint32_t(d < 0 ? d + (1 << cat) - 1 : d), cat);
        }
    }
    bw.flush(true);
    o.insert(o.end(), bw.bytes().begin(), bw.bytes().end());
    marker(o, 0xD9);
    return o;
}

}  // namespace rawfix
