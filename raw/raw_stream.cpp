/*
 * Gives the parsers one way to read a disk file, borrowed memory or an owned byte vector. Seeks
 * only move the logical position `pos_`; a file read brings the C stream to it when `file_pos_`
 * differs. A read that falls short raises `eof_`, and a successful seek clears it. The text
 * scanners look ahead, restore the position, then advance past what they converted.
 */
#include "raw/raw_stream.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace vzraw {

std::unique_ptr<RawStream> RawStream::open_file(const char *path) {
    if (!path) return nullptr;
    FILE *f = std::fopen(path, "rb");
    if (!f) return nullptr;
    struct stat st {};
    // Only regular files: the parsers need to know where the data ends.
    if (fstat(fileno(f), &st) != 0 || !S_ISREG(st.st_mode)) {
        std::fclose(f);
        return nullptr;
    }
    // Camera files are read in small pieces at scattered places.
    std::setvbuf(f, nullptr, _IOFBF, 1 << 16);
    std::unique_ptr<RawStream> s(new RawStream());
    s->file_ = f;
    s->size_ = static_cast<int64_t>(st.st_size);
    return s;
}

// The bytes are borrowed, so the caller must keep them alive as long as the stream is read. Null
// data counts as empty.
std::unique_ptr<RawStream> RawStream::over_memory(const void *data, size_t size) {
    std::unique_ptr<RawStream> s(new RawStream());
    s->mem_ = static_cast<const uint8_t *>(data);
    s->size_ = data ? static_cast<int64_t>(size) : 0;
    return s;
}

std::unique_ptr<RawStream> RawStream::owning(std::vector<uint8_t> bytes) {
    std::unique_ptr<RawStream> s(new RawStream());
    s->owned_ = std::move(bytes);
    s->mem_ = s->owned_.data();
    s->size_ = static_cast<int64_t>(s->owned_.size());
    return s;
}

RawStream::~RawStream() {
    if (file_) std::fclose(file_);
}

size_t RawStream::read(void *dst, size_t n) {
    if (n == 0) return 0;
    const int64_t left = remaining();
    size_t want = n;
    // With size 100, position 98 and n 4, two bytes are read. The cast needs remaining() not to be
    // negative, even after a seek beyond the end.
    if (static_cast<uint64_t>(left) < want) want = static_cast<size_t>(left);
    size_t got = 0;
    if (want > 0) {
        if (mem_) {
            std::memcpy(dst, mem_ + pos_, want);
            got = want;
        } else if (file_) {
            // Skipping the seek when the positions agree lets sequential reads keep using the
            // stdio buffer.
            if (file_pos_ != pos_) {
                if (fseeko(file_, static_cast<off_t>(pos_), SEEK_SET) != 0) {
                    eof_ = true;
                    return 0;
                }
                file_pos_ = pos_;
            }
            got = std::fread(dst, 1, want, file_);
            file_pos_ += static_cast<int64_t>(got);
        }
    }
    pos_ += static_cast<int64_t>(got);
    // Reading exactly up to the last byte does not raise the flag; asking for one more does.
    if (got < n) eof_ = true;
    return got;
}

int RawStream::getc() {
    if (pos_ >= size_) {
        eof_ = true;
        return -1;
    }
    if (mem_) return mem_[pos_++];
    uint8_t b = 0;
    return read(&b, 1) == 1 ? b : -1;
}

// The overflow test comes before the sum. A target beyond the end is accepted, and a refused seek
// leaves position and flag unchanged.
int RawStream::seek(int64_t offset, int whence) {
    int64_t base = 0;
    if (whence == SEEK_CUR) base = pos_;
    else if (whence == SEEK_END) base = size_;
    // Offsets from hostile files can be anything: stay inside int64.
    if ((offset > 0 && base > INT64_MAX - offset) || base + offset < 0) return -1;
    pos_ = base + offset;
    eof_ = false;
    return 0;
}

char *RawStream::gets(char *buf, int n) {
    if (!buf || n <= 0) return nullptr;
    if (n == 1) {
        buf[0] = 0;
        return buf;
    }
    // The newline is kept, as with fgets, and null means that no byte was read.
    int k = 0;
    while (k < n - 1) {
        const int c = getc();
        if (c < 0) break;
        buf[k++] = static_cast<char>(c);
        if (c == '\n') break;
    }
    buf[k] = 0;
    return k ? buf : nullptr;
}

// Needs cap of at least 1, for the terminator. `file_pos_` is not restored, so the next file read
// seeks back.
size_t RawStream::peek_text(char *buf, size_t cap) {
    const int64_t at = pos_;
    const bool was_eof = eof_;
    const size_t got = read(buf, cap - 1);
    buf[got] = 0;
    pos_ = at;
    eof_ = was_eof;
    return got;
}

bool RawStream::scan_int(int *value) {
    char buf[128];
    peek_text(buf, sizeof buf);
    char *end = nullptr;
    errno = 0;
    const long v = std::strtol(buf, &end, 10);
    if (end == buf) return false;
    *value = v > INT32_MAX ? INT32_MAX : v < INT32_MIN ? INT32_MIN : static_cast<int>(v);
    // Counts skipped blanks too: " 42\n" advances by 3 and leaves the newline. When nothing
    // converts, position and value stay untouched.
    pos_ += end - buf;
    return true;
}

bool RawStream::scan_float(float *value) {
    char buf[128];
    peek_text(buf, sizeof buf);
    char *end = nullptr;
    const float v = std::strtof(buf, &end);
    if (end == buf) return false;
    *value = v;
    pos_ += end - buf;
    return true;
}

} // namespace vzraw
