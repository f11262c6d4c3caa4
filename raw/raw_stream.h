// The byte source the raw identifier reads: a camera file on disk or a block
// of memory (a decrypted private area, a fuzz input). Every read is bounded
// by the source's end; a seek past the end is allowed (reads then come back
// short), a seek before the start fails and leaves the position alone, the
// way stdio streams behave.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <vector>

namespace vzraw {

class RawStream {
  public:
    // Opens a file read-only; null when it cannot be opened.
    static std::unique_ptr<RawStream> open_file(const char *path);
    // Reads the caller's bytes in place: they must outlive the stream.
    static std::unique_ptr<RawStream> over_memory(const void *data, size_t size);
    // Takes ownership of the bytes.
    static std::unique_ptr<RawStream> owning(std::vector<uint8_t> bytes);

    ~RawStream();
    RawStream(const RawStream &) = delete;
    RawStream &operator=(const RawStream &) = delete;

    // Copies up to n bytes; returns how many arrived. A short read marks
    // the end of the source (see at_end).
    size_t read(void *dst, size_t n);
    // One byte, or -1 at the end.
    int getc();
    // whence as for fseek. Returns 0, or -1 when the target would lie
    // before the start (the position is then unchanged).
    int seek(int64_t offset, int whence);
    int64_t tell() const { return pos_; }
    int64_t size() const { return size_; }
    // True once a read came back short, until the next seek.
    bool at_end() const { return eof_; }
    // Bytes left from the position to the end (0 past the end).
    int64_t remaining() const { return pos_ < size_ ? size_ - pos_ : 0; }

    // Reads one line like fgets: at most n - 1 bytes, through the first
    // newline, always terminated. Null when nothing could be read.
    char *gets(char *buf, int n);
    // Formatted input at the position: skips white space, converts one
    // number and moves past what it consumed. False (position unchanged)
    // when no number stands there.
    bool scan_int(int *value);
    bool scan_float(float *value);

  private:
    RawStream() = default;
    size_t peek_text(char *buf, size_t cap);

    FILE *file_ = nullptr;
    const uint8_t *mem_ = nullptr;
    std::vector<uint8_t> owned_;
    int64_t size_ = 0;
    int64_t pos_ = 0;
    int64_t file_pos_ = 0; // where the FILE really stands
    bool eof_ = false;
};

} // namespace vzraw
