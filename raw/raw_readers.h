// Value readers of the raw module: two- and four-byte values in the byte
// order of the file (`state.order`), TIFF-typed values, and the two error
// exits. They read the open file `state.ifp` at its position; a read past the
// end fills the missing bytes with 0xFF, which the parsers rely on to stop.
#pragma once
#include <cstddef>
#include <cstdint>
#include <stdexcept>

#include "raw/raw_state.h"
#include "raw/raw_stream.h"

namespace vzraw {

// The module's exception: an allocation that failed (`merror`), or data the
// module refuses to go on with (an overflowing decoding tree). It never
// leaves the subsystem: the entry points catch it, release the file and
// report a failed file.
class RawFailure : public std::runtime_error {
  public:
    enum Kind { kMemory, kData };
    RawFailure(Kind kind, const char *where) : std::runtime_error(where ? where : ""), kind_(kind) {}
    Kind kind() const { return kind_; }

  private:
    Kind kind_;
};

uint16_t sget2(const uint8_t *s);
uint16_t get2();
uint32_t sget4(const uint8_t *s);
uint32_t get4();
unsigned getint(int type);
float int_to_float(int i);
double getreal(int type);
void read_shorts(uint16_t *pixel, unsigned count);

// Reports a data error once per file ("Unexpected end of file" or
// "Corrupt data" on standard error); the caller goes on.
void derror();
// Returns when ptr is not null; else throws RawFailure(kMemory, where).
void merror(const void *ptr, const char *where);

// Thin stream helpers on `state.ifp`, for the parsers.
int fgetc_raw();
size_t fread_raw(void *dst, size_t n);
int fseek_raw(int64_t offset, int whence);
int64_t ftell_raw();
int64_t fsize_raw();
bool feof_raw();
// fgets on the file into a buffer of n bytes (always terminated).
char *fgets_raw(char *buf, int n);
// Reads exactly n bytes into dst when they are there; the missing tail is
// zero-filled. dst must hold n bytes. Used for the fixed-size text fields.
void read_text(char *dst, size_t n);

// One shared nesting depth for every recursive parser (directories,
// embedded JPEG headers, maker notes, CIFF heaps, Leaf records, box trees).
constexpr int kMaxParseDepth = 24;
class DepthGuard {
  public:
    DepthGuard() : ok_(state.parse_depth < kMaxParseDepth) {
        if (ok_) ++state.parse_depth;
    }
    ~DepthGuard() {
        if (ok_) --state.parse_depth;
    }
    DepthGuard(const DepthGuard &) = delete;
    DepthGuard &operator=(const DepthGuard &) = delete;
    bool ok() const { return ok_; }

  private:
    bool ok_;
};

// Restores the open file when a parser reads another source for a while.
class SwapStream {
  public:
    explicit SwapStream(RawStream *other) : saved_(state.ifp) { state.ifp = other; }
    ~SwapStream() { state.ifp = saved_; }
    SwapStream(const SwapStream &) = delete;
    SwapStream &operator=(const SwapStream &) = delete;

  private:
    RawStream *saved_;
};

// Takes one entry from the budget; false once it is spent.
bool take_entry();

} // namespace vzraw
