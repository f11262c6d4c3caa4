// Camera raw fixtures made at test time: small DNG files written through
// libtiff (with EXIF exposure fields added by exiftool), headerless sensor
// dumps of given sizes, a synthetic raw bracket of one scene, and a byte
// builder for crafted containers.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace rawfix {

struct DngLayout {
    int width = 64;
    int height = 48;
    bool cfa = true;                  // 16-bit RGGB mosaic; false: linear RGB (3 samples)
    std::vector<uint16_t> pixels;     // width * height (* 3 when linear); empty: a gradient
    uint32_t white = 65535;
    float black = 0;
    std::string make = "Zudicam";
    std::string model = "Zudicam R1";
    int orientation = 0;              // 0: no Orientation tag
    bool neutral = true;              // AsShotNeutral 0.5 1 0.8
    bool colorMatrix = true;          // ColorMatrix1 of a plausible camera
    bool bigEndian = false;
    std::string dateTime;             // DateTime text, none when empty
    std::vector<uint32_t> activeArea; // top, left, bottom, right; none when empty
    std::vector<float> defaultScale;  // horizontal, vertical; none when empty
    // A small 8-bit RGB preview as the first directory and the raw image as
    // its sub-directory, the way cameras write DNG.
    bool previewFirst = false;
};

bool writeDng(const std::string &path, const DngLayout &layout);

struct ExifFields {
    double exposure = 0;    // seconds; 0: not written
    double fnumber = 0;
    int iso = 0;
    double focal = 0;       // mm
    std::string dateOriginal; // "YYYY:MM:DD HH:MM:SS"
};
// Adds the fields with exiftool; false when it is missing or fails.
bool addExif(const std::string &path, const ExifFields &fields);
bool exiftoolAvailable();

// An RGGB mosaic of one scene (soft gradients, a few patches and a bright
// highlight) at an exposure factor, clipped at the white level.
std::vector<uint16_t> mosaicScene(int width, int height, double exposure, uint32_t white, uint16_t black);

// A 12-bit camera raw of that scene (white 4095, black 64) at an exposure
// factor; the other fields keep their defaults.
DngLayout sceneLayout(int width, int height, double exposure);

// Three DNG files of one scene at x1, x2 and x4 exposure with their EXIF
// exposure times; the paths in ascending exposure. Empty on failure.
std::vector<std::string> writeRawBracket(const std::string &dir, int width = 96, int height = 64);

// Small raw files in containers that are not TIFF (Sinar IA, Phase One,
// SMaL, Phantom Cine, Nokia, ARRI), each with room for its pixel data; the
// names of the files written into dir. LibRaw identifies them too.
std::vector<std::string> writeCraftedContainers(const std::string &dir);

// A headerless file of exactly `size` bytes of sensor-like noise.
bool writeHeaderless(const std::string &path, uint32_t size, uint32_t seed = 1);

// Little byte builder for crafted containers.
class Bytes {
  public:
    explicit Bytes(bool littleEndian = true) : le_(littleEndian) {}
    std::vector<uint8_t> &data() { return d_; }
    size_t size() const { return d_.size(); }
    void littleEndian(bool le) { le_ = le; }
    Bytes &u8(unsigned v);
    Bytes &u16(unsigned v);
    Bytes &u32(uint32_t v);
    Bytes &text(const std::string &s, size_t width = 0); // padded with zeros to width
    Bytes &zeros(size_t n);
    // Writes at an absolute offset, growing the data when needed.
    void put16(size_t at, unsigned v);
    void put32(size_t at, uint32_t v);
    void putText(size_t at, const std::string &s);
    void padTo(size_t n) { if (d_.size() < n) d_.resize(n, 0); }
    bool save(const std::string &path) const;

  private:
    bool le_;
    std::vector<uint8_t> d_;
};

// Appends a classic TIFF directory with the given entries at the end of b
// and returns its offset. Entries: tag, type, count, value (inline) or the
// offset of data already placed.
struct IfdEntry {
    uint16_t tag, type;
    uint32_t count, value;
};
uint32_t appendIfd(Bytes &b, const std::vector<IfdEntry> &entries, uint32_t next = 0);

// Makes a block of bytes the raw module's open file, from a fresh state, for
// the life of the object.
class OpenBytes {
  public:
    explicit OpenBytes(std::vector<uint8_t> bytes, uint16_t order = 0x4949, const char *name = "test.raw");
    ~OpenBytes();
    OpenBytes(const OpenBytes &) = delete;
    OpenBytes &operator=(const OpenBytes &) = delete;

  private:
    struct Impl;
    Impl *impl_;
};

// Runs the identifier on bytes (fresh state); the state stays for checks.
void identifyBytes(std::vector<uint8_t> bytes, const char *name = "test.raw");

}  // namespace rawfix
