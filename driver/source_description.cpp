// What a run's sources are: sources and downloads, input and output types,
// the raw profile names, what each source's reader reports and the checks
// that the sources agree, the HDR input and one-image cases, the metadata
// of the sources and the base name of the results.
#include <sys/stat.h>

#include <strings.h>
#include <algorithm>
#include <climits>
#include <cstring>
#include <strings.h>
#include <vector>

#include "adjust/adjust.h"
#include "base/base.h"
#include "driver/file_names.h"
#include "driver/result_names.h"
#include "driver/run.h"
#include "driver/run_state.h"
#include "driver/url_sources.h"
#include "hdrmerge/hdrmerge.h"
#include "imageio/imageio.h"
#include "raw/raw.h"
#include "tonemap/tonemap.h"

bool exposureDataUsable(const int *md) {
    // The exposure rests on the exposure time: a zero or negative one is no
    // exposure data, as the exposure computed from it would be 0, infinite or
    // negative. A missing (zero) f-number or ISO, as from a lens without
    // contacts or a camera that leaves the ISO out, counts as f/8 and ISO 100
    // in get_ev; only a negative one, which no camera writes, is refused.
    return md[metadata_field::exposureTime] > 0 && md[metadata_field::exposureTimeDen] > 0 &&
           md[metadata_field::fNumber] >= 0 && md[metadata_field::fNumberDen] >= 0 && md[metadata_field::iso] >= 0;
}

std::vector<std::string> dropImplausibleExposure(int *md) {
    // Generous bounds of what cameras record: a tag outside them is damaged,
    // and an exposure computed from it would flatten the merge. Exposure
    // times from a ten-millionth of a second (well past any shutter) to a day
    // (bulb exposures run for hours); f-numbers from 0.5 (the limit of a lens
    // in air) to 2000 (past any pinhole); ISO speeds up to ten million
    // (cameras reach a few million). A missing value (0) is left to get_ev.
    struct Bound {
        const char *tag;
        int at;
        bool fraction;
        double low, high;
    };
    static const Bound kBounds[] = {
            {"ExposureTime", metadata_field::exposureTime, true, 1e-7, 86400.0},
            {"FNumber", metadata_field::fNumber, true, 0.5, 2000.0},
            {"ISO", metadata_field::iso, false, 1.0, 1e7},
    };
    std::vector<std::string> dropped;
    for (const Bound &b : kBounds) {
        const int num = md[b.at], den = b.fraction ? md[b.at + 1] : 1;
        if (num <= 0 || den <= 0) continue;
        const double v = static_cast<double>(num) / den;
        if (v >= b.low && v <= b.high) continue;
        char text[64];
        std::snprintf(text, sizeof text, "%s %.10g", b.tag, v);
        dropped.push_back(text);
        md[b.at] = 0;
        if (b.fraction) md[b.at + 1] = 0;
    }
    return dropped;
}

namespace {

int64_t fileSize(const std::string &path) {
    struct stat sb;
    if (stat(path.c_str(), &sb) != 0) return -1;
    return static_cast<int64_t>(sb.st_size);
}

bool isRawType(int type) {
    return type >= 10;
}

// A FIFO, a device or a directory named as a source would block the reader or
// feed it something that is no image file: such a source is refused before
// any reader opens it. A source that does not exist is left to the readers,
// which say that it cannot be opened.
bool notARegularFile(const std::string &path) {
    struct stat sb;
    return stat(path.c_str(), &sb) == 0 && !S_ISREG(sb.st_mode);
}

// The profile file of each raw output colour space (-co), in the folder
// next to the executable.
const char *rawProfileName(int colourSpace) {
    switch (colourSpace) {
        case 0:
            return "ICCProfiles/sRGB Profile.icc";
        case 1:
            return "ICCProfiles/AdobeRGB1998.icc";
        case 2:
            return "ICCProfiles/ProPhoto.icm";
        default:
            return nullptr;
    }
}

// The profile length a raw source reports for its colour space. The length
// is the profile file's own: a fixed figure that differs from the file would
// cut the profile short or read past the buffer.
void setRawProfileLength(int colourSpace, int *ii) {
    static const int kTableLength[3] = {1076, 560, 940};
    const char *name = rawProfileName(colourSpace);
    if (!name) return;
    const int64_t size = fileSize(std::string(getExePath()) + "/" + name);
    ii[image_info::profileLength] = size > 0 && size < INT_MAX ? static_cast<int>(size) : kTableLength[colourSpace];
}

// The metadata of a camera raw source, from what its identification
// reported: exposure time, f-number and focal length as numerators over
// 100000, and the camera, date and lens texts.
void rawMetadata(const int *ii, int *md) {
    auto fraction = [&](int at, int value) {
        md[at] = value;
        if (value > 0) md[at + 1] = 100000;
    };
    fraction(metadata_field::exposureTime, ii[image_info::rawExposureTime]);
    fraction(metadata_field::fNumber, ii[image_info::rawFNumber]);
    md[metadata_field::iso] = ii[image_info::rawIso];
    fraction(metadata_field::focalLength, ii[image_info::rawFocalLength]);
    md[metadata_field::focalLength35] = ii[image_info::rawFocalLength35];
    fraction(metadata_field::focalPlaneXRes, ii[image_info::rawFocalPlaneXRes]);
    md[metadata_field::focalPlaneUnit] = ii[image_info::rawFocalPlaneUnit];
    md[metadata_field::thumbnailOffset] = ii[image_info::rawThumbnailOffset];
    md[metadata_field::thumbnailLength] = ii[image_info::rawThumbnailLength];
    unsigned char *bytes = reinterpret_cast<unsigned char *>(md);
    std::memcpy(bytes + METADATA_CAMERA_OFFSET, ii + image_info::rawCameraName, 64);
    std::memcpy(bytes + METADATA_DATE_OFFSET, ii + image_info::rawCaptureDate, 20);
    std::memcpy(bytes + METADATA_LENS_OFFSET, ii + image_info::rawLensName, 64);
}

// Tells why source i could not be read.
void reportUnreadable(RunState &st, size_t i) {
    if (explainUnreadableDownload(st.err, st.urls, i, st.inputForced != 0)) return;
    const std::string &path = st.paths[i];
    FILE *f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) {
        std::fprintf(st.err, "Could not open %s\n", path.c_str());
        return;
    }
    std::fclose(f);
    if (st.inputForced)
        std::fprintf(st.err, "File %s exists but is not of the format you specified with the -if option.\n",
                     path.c_str());
    else
        std::fprintf(st.err,
                     "The file %s is not of the format that its extension specifies.  Please check that the "
                     "extension is correct.\n",
                     path.c_str());
}

// The reader of the input type; returns its result (below 1: unreadable).
int readInfo(RunState &st, size_t i, int *ii) {
    const RunOptions &o = st.opts;
    const char *path = st.paths[i].c_str();
    switch (st.inputType) {
        case 2:
            return infojpg(path, ii);
        case 1:
            return infotif(path, 0, ii);
        case 3:
            return getPsdInfo(path, ii);
        case 5:
            return rgbe_dim(path, st.colorDesc, ii);
        case 6:
            return bmexr_dim(path, ii);
        case -1000:
            ii[image_info::width] = o.smWidth;
            ii[image_info::height] = o.smHeight;
            ii[image_info::samples] = o.smSamples;
            ii[image_info::bits] = o.smBits;
            ii[image_info::xResolution] = ii[image_info::yResolution] = 300;
            if (o.smBits < 1) return 0;
            if (o.smBits == 32)
                st.opts.outputBits = 16;
            else
                st.opts.outputBits = o.smBits;
            return 1;
        default:
            return 0;  // camera raw and unknown types: handled by the caller
    }
}

}  // namespace

// Sources that are not JPEG, TIFF, PSD, Radiance, OpenEXR or shared memory
// (camera raw files, the -tr TIFF, unknown -if types) go to the raw reader.
bool usesRawReader(int type) {
    return type != 1 && type != 2 && type != 3 && type != 5 && type != 6 && type != -1000;
}

bool damagedFileStatus(int inputType, int status) {
    return status == -5 && (inputType == 3 || inputType == 5 || inputType == 6);
}

const char *rawColourSpaceName(int colourSpace) {
    return colourSpace == 1 ? "Adobe RGB" : colourSpace == 2 ? "ProPhoto RGB" : "sRGB";
}

void warnUnreadableProfile(const RunState &st, const std::string &path, const std::string &consequence) {
    std::fprintf(st.err, "Warning: could not read the ICC profile %s: %s.\n", path.c_str(), consequence.c_str());
}

std::vector<unsigned char> colourSpaceProfile(int colourSpace) {
    const char *name = rawProfileName(colourSpace);
    if (!name) return {};
    const std::string path = std::string(getExePath()) + "/" + name;
    const int64_t size = fileSize(path);
    if (size < 132 || size >= INT_MAX) return {};
    std::vector<unsigned char> profile(static_cast<size_t>(size));
    if (extract_profile(path.c_str(), profile.data()) != size) return {};
    return profile;
}

namespace {

// A downloaded source goes by its URL (without credentials), not by the
// temporary file that holds it.
std::string shownSourceName(const RunState &st, const std::string &path) {
    for (size_t i = 0; i < st.paths.size() && i < st.urls.originalNames.size(); ++i)
        if (st.paths[i] == path && isUrlSource(st.urls.originalNames[i]))
            return maskUrlCredentials(st.urls.originalNames[i]);
    return path;
}

}  // namespace

void reportReadFailure(const RunState &st, const char *path, int status) {
    std::fprintf(st.err, "Could not read source image %s: error %d (%s).\n", shownSourceName(st, path).c_str(),
                 status, readFailureCause(st.inputType, status).c_str());
}

std::string readFailureCause(int inputType, int status) {
    switch (status) {
        case -4:
            return "out of memory";
        default:
            break;
    }
    switch (inputType) {
        case 1:
            if (status == -1) return "the file cannot be opened or has no first image";
            if (status == -2) return "out of memory";
            break;
        case 2: {
            if (status == -1) return "the file cannot be opened";
            if (status == -3) return "its size or channels differ from what its header said";
            char text[160];
            if (jpeg_message_text(status, text, sizeof text) > 0)
                return std::string("damaged or incomplete JPEG data: ") + text;
            return "damaged or incomplete JPEG data";
        }
        case 3:
            if (status == -1) return "the file cannot be opened, or its image data are cut short";
            if (status == -2) return "compressed 32-bit image data are not supported";
            if (status == -3) return "its compressed image data are damaged";
            if (status == -5) return "the file is damaged: its sections or channels do not fit in it";
            break;
        case 5:
            if (status == -1) return "the file cannot be opened or ends before its last row";
            if (status == -2) return "its header is not that of an RGBE Radiance file";
            if (status == -3) return "its header gives no usable size";
            if (status == -5) return "the file is damaged: its header states more pixels than the file can hold";
            if (status == -200) return "its size differs from the size its header gave";
            if (status == -201) return "a scanline header is damaged";
            if (status == -202) return "a run of pixel data passes the end of its scanline";
            if (status == -203) return "it is not an RGBE Radiance file";
            break;
        case 6:
            if (status == -1) return "the file cannot be opened or its header is damaged";
            if (status == -2) return "its pixel data cannot be decoded";
            if (status == -5) return "the file is damaged: its pixel data chunks do not add up";
            break;
        case -1000:
            return "this system has no shared-memory input";
        default:
            if (usesRawReader(inputType)) {
                if (status == -1) return "the file cannot be opened or is not a camera raw file it can read";
                if (status == kRawDataDamaged) return "its raw data are damaged";
                return "its camera raw data cannot be decoded";
            }
            break;
    }
    return "read error";
}

int resolveSourcesAndInputType(RunState &st) {
    RunOptions &o = st.opts;
    st.paths = o.sources;
    st.sourceCount = static_cast<int>(st.paths.size());
    st.inputForced = o.inputType != -1;
    int type = o.inputType;
    int status = fetchUrlSources(st.paths, isCL != 0, st.inputForced || o.sharedMemory, type, st.urls);
    if (status < 0) return status;

    if (o.sharedMemory) {
        st.inputType = -1000;
        st.inputForced = 1;
    } else if (o.inputType != -1) {
        st.inputType = o.inputType;
    } else {
        // Every source has a type: a download the one its content type
        // gave, a local file the one of its extension. A run takes one type.
        auto typeOf = [&](size_t i) {
            const bool fetched = i < st.urls.originalNames.size() && isUrlSource(st.urls.originalNames[i]);
            return fetched ? type : DetermineTypeFichier(st.paths[i].c_str());
        };
        int first = typeOf(0);
        if (first < 1) {
            std::fprintf(o.errStream,
                         "Extension not supported for %s - Supported extensions are .jpg, .tif, .hdr, .exr, .crw, "
                         ".cr2, .cr3, .nef, .raf, .orf, .pef, .srf, .sr2, .arw, .raw, .mrw, .dcr, .kdc, .mos, "
                         ".x3f, .srw, rwl, fff, 3fr, and .dng\n",
                         st.paths[0].c_str());
            return -103;
        }
        for (size_t i = 1; i < st.paths.size(); ++i) {
            if (typeOf(i) != first) {
                std::fprintf(o.errStream, "The input images are not all of the same type.\n");
                return -103;
            }
        }
        st.inputType = first;
    }
    // The downloads hold images of the run's type, whatever their names.
    for (size_t i = 0; i < st.paths.size() && i < st.urls.originalNames.size(); ++i)
        if (isUrlSource(st.urls.originalNames[i])) setDownloadedFileKind(st.paths[i], st.inputType);
    if (debug) std::printf("Input type %d for %d source(s)\n", st.inputType, st.sourceCount);
    return 0;
}

int settleOutputType(RunState &st) {
    RunOptions &o = st.opts;
    if (o.outputFormatGiven) {
        const std::string &s = o.outputFormat;
        if (s.compare(0, 3, "jpg") == 0 || s.compare(0, 3, "JPG") == 0) {
            st.outputType = kOutputJpeg;
        } else if (s.compare(0, 5, "dng32") == 0 || s.compare(0, 5, "DNG32") == 0) {
            st.outputType = kOutputDng16;
            o.outputBits = 16;
        } else if (s.compare(0, 3, "dng") == 0) {
            st.outputType = kOutputDng;
        } else {
            st.outputType = kOutputTiff;
        }
    } else {
        st.outputType = (st.inputType == 1 || st.inputType == 2) ? st.inputType : kOutputTiff;
    }
    st.blendResultType = st.outputType;
    st.toneResultType = st.outputType;
    return 0;
}

int readSourceInformation(RunState &st) {
    RunOptions &o = st.opts;
    const int n = st.sourceCount;
    // A single source has nothing to align; beside a flash image the one
    // image stays as it is and the flash image is aligned to it. The raw
    // one-image development is the bracket's: a flash image does not
    // change it.
    if (n == 1) o.alignMode = 0;
    if (n - (o.flash != 0 && n >= 2 ? 1 : 0) == 1 && isRawType(st.inputType)) o.rawHighlight = 1;
    if (st.inputType != -1000) {
        for (int i = 0; i < n; ++i) {
            if (notARegularFile(st.paths[i])) {
                std::fprintf(st.err, "Could not read source image %s: it is not a regular file.\n",
                             st.paths[i].c_str());
                return -113;
            }
        }
    }
    if (st.inputType == 1 && o.rawTiff) {
        // TIFF files of the cameras whose raw files are TIFF files go
        // through the raw developer.
        int ii[IMAGEINFOS_INTS] = {};
        float cd[12] = {};
        if (get_raw_info(st.paths[0].c_str(), cd, ii) >= 1 && ii[image_info::rawColourMatrix] == 45) st.inputType = 20;
    }

    st.psdOffsets.assign(n, 0);
    st.infoCopies.assign(static_cast<size_t>(n) * IMAGEINFOS_INTS, 0);
    int prevSpp = 0;
    for (int i = 0; i < n; ++i) {
        int ii[IMAGEINFOS_INTS] = {};
        const std::string &path = st.paths[i];
        int r;
        if (usesRawReader(st.inputType)) {
            // Each call selects the raw output colour space afresh.
            st.colorDesc[0] = static_cast<float>(o.rawColorSpace);
            r = get_raw_info(path.c_str(), st.colorDesc, ii);
            if (r == -1300) return -1300;
            if (r >= 1) setRawProfileLength(o.rawColorSpace, ii);
        } else {
            r = readInfo(st, i, ii);
        }
        if (r >= 1 && (ii[image_info::width] < 1 || ii[image_info::height] < 1))
            r = 0;  // a reader that found no usable size
        if (r < 1 && damagedFileStatus(st.inputType, r)) {
            reportReadFailure(st, path.c_str(), r);
            return -112;
        }
        if (r == -2 && st.inputType == 1 && !st.inputForced) {
            // A TIFF file all the same, in a layout the readers do not take.
            std::fprintf(st.err,
                         "The TIFF file %s is laid out in a way VizivivazeZE can not read (tiles, a palette, separate "
                         "colour planes, inks, or an unusual sample depth).  Please save it as an RGB or grey TIFF "
                         "file of 8 or 16 bits.\n",
                         shownSourceName(st, path).c_str());
            return -112;
        }
        if (r < 1) {
            reportUnreadable(st, i);
            return -112;
        }
        if (st.inputType == 2 && ii[image_info::samples] == 4) {
            // CMYK and YCCK JPEG images decode to ink values, not colours.
            std::fprintf(st.err,
                         "The file %s is a CMYK JPEG image, which VizivivazeZE can not process.  Please convert "
                         "it to RGB first.\n",
                         path.c_str());
            return -112;
        }
        if (st.inputType == 3) st.psdOffsets[i] = ii[image_info::psdDataOffset];
        std::copy(ii, ii + IMAGEINFOS_INTS, st.infoCopies.begin() + static_cast<size_t>(i) * IMAGEINFOS_INTS);

        if (st.inputType == 1) {
            if (ii[image_info::tiffCompression] == 8 || ii[image_info::tiffCompression] == 32946) {
                std::printf("Zip compressed TIFF files are not supported.  Please uncompress image file %s\n",
                            path.c_str());
                return -302;
            }
            if (o.stripMode && ii[image_info::tiffCompression] != 1) {
                std::printf(
                        "Compressed TIFF file can not be processed using strip-by-strip option. Please "
                        "uncompress image file %s\n",
                        path.c_str());
                return -301;
            }
        }

        int spp, bits;
        if (st.inputType == 3) {
            bits = ii[image_info::psdBits];
            spp = ii[image_info::psdChannels];
        } else if (st.inputType == 5 || st.inputType == 6) {
            bits = 32;
            spp = 3;
        } else {
            spp = ii[image_info::samples];
            bits = ii[image_info::bits];
        }
        st.flip = ii[image_info::flip];
        if (debug)
            std::printf("Source %d: %s %d x %d, %d samples, %d bits\n", i + 1, path.c_str(), ii[image_info::width],
                        ii[image_info::height], spp, bits);

        if (i == 0) {
            st.width = ii[image_info::width];
            st.height = ii[image_info::height];
            st.srcSpp = spp;
            st.bits = bits;
            if (o.outputBits == 8 && bits == 16) {
                st.blendBits = 16;
                st.from16to8 = 1;
            } else {
                st.blendBits = o.outputBits;
                st.from16to8 = 0;
            }
            // The profile length comes from the file: never trust it beyond
            // the file's own size.
            int len = ii[image_info::profileLength];
            const char *rawProfile = usesRawReader(st.inputType) ? rawProfileName(o.rawColorSpace) : nullptr;
            const std::string profilePath = rawProfile ? std::string(getExePath()) + "/" + rawProfile : path;
            int64_t fsz = fileSize(profilePath);
            if (len > 0 && fsz >= 0 && len > fsz) len = 0;
            st.icc.assign(len > 0 ? static_cast<size_t>(len) : 1, 0);
            int got = 0;
            if (len > 0) {
                if (st.inputType == 1)
                    got = tif_profile(path.c_str(), 0, st.icc.data());
                else if (st.inputType == 2)
                    got = jpg_profile(path.c_str(), st.icc.data());
                else if (st.inputType == 3)
                    got = psd_profile(path.c_str(), st.icc.data());
                else if (rawProfile)
                    got = extract_profile(profilePath.c_str(), st.icc.data());
            }
            st.iccLen = (got >= 1 && got == len) ? len : 0;
            if (rawProfile && st.iccLen == 0)
                warnUnreadableProfile(st, profilePath,
                                      std::string("the results developed from the raw sources are in ") +
                                              rawColourSpaceName(o.rawColorSpace) + " and carry no profile");
            st.xres = ii[image_info::xResolution] < 72 ? 300 : ii[image_info::xResolution];
            st.yres = ii[image_info::yResolution] < 72 ? 300 : ii[image_info::yResolution];
            // For camera raw files entry 10 is the identifier's colour-matrix
            // flag, not an orientation: their results are turned by the flip
            // code and written upright.
            st.orientation = usesRawReader(st.inputType) ? 0 : ii[image_info::orientation];
            st.firstName = bareName(o.sources[0]);
        } else {
            // The results carry the bracket's profile when every one of its
            // images has it; the flash image, no exposure of the bracket,
            // takes no part in that.
            const bool flashImage = o.flash != 0 && i == n - 1;
            if (!flashImage && ii[image_info::profileLength] != st.iccLen) st.iccLen = 0;
            if (ii[image_info::width] != st.width || ii[image_info::height] != st.height) {
                std::printf(
                        "Source images do not have the same pixel sizes (%d x %d versus %d x %d). Please retry "
                        "with images of the same size.\n",
                        ii[image_info::width], ii[image_info::height], st.width, st.height);
                std::printf("%s is %d x %d; %s is %d x %d.\n", o.sources[i].c_str(), ii[image_info::width],
                            ii[image_info::height], o.sources[0].c_str(), st.width, st.height);
                return -201;
            }
            if (spp != prevSpp) {
                std::printf(
                        "Source images do not have the same number of color channels (%d versus %d). Please "
                        "retry with either RGB or Grayscale images.\n",
                        spp, prevSpp);
                std::printf("%s has %d colour channels; %s has %d.\n", o.sources[i].c_str(), spp,
                            o.sources[i - 1].c_str(), prevSpp);
                return -202;
            }
            if (bits != st.bits) {
                std::printf(
                        "Source images do not have the same bit-depth. Please retry with either all 8-bit or "
                        "all 16-bit images.");
                // The text above ends without a line end; the files go on a line of their own.
                std::printf("\n%s has %d bits per sample; %s has %d.\n", o.sources[i].c_str(), bits,
                            o.sources[0].c_str(), st.bits);
                return -203;
            }
        }
        prevSpp = spp;
    }
    std::fflush(stdout);

    // Base name of the results, from the sources as given.
    st.baseName = resultBaseName(o.sources);
    // An alpha sample is not part of the picture: RGBA sources are loaded as
    // RGB and grey ones with alpha as grey. Left in, the engines would read
    // the alpha as blue or as a second colour.
    st.spp = st.srcSpp == 4 ? 3 : st.srcSpp == 2 ? 1 : st.srcSpp;
    return 0;
}

int checkHdrInputAndCounts(RunState &st) {
    RunOptions &o = st.opts;
    const int n = st.sourceCount;
    // A 32-bit PSD document reads as HDR rows, as a float TIFF does.
    st.hdrInput = st.inputType == 5 || st.inputType == 6 ||
                  ((st.inputType == 1 || st.inputType == 3 || isRawType(st.inputType)) && st.bits == 32) ||
                  (st.inputType == -1000 && st.bits == 32);
    st.flashGiven = o.flash != 0;
    st.bracketCount = n - (st.flashGiven ? 1 : 0);
    const bool blending = st.methods.HasBlendingMethod();

    if (st.hdrInput) {
        if (st.flashGiven) {
            std::fprintf(st.err, "HDR input files are not supported with the -flash option.\n");
            return -102;
        }
        if (n == 1) {
            st.exrInput = st.inputType == 6;
            bool mergeOptions = blending || o.hdrWanted || o.forceEvSpacing || o.alignMode != 0 || o.ghostRemoval ||
                                o.curveMode != 0 || o.whiteBalance != 0 || o.whiteBalanceUnder != 0 ||
                                o.whiteBalanceNormal != 0 || o.whiteBalanceOver != 0 || o.rawBrightnessMode != 0 ||
                                o.hdrRemove || o.keepSources || o.noiseLevel != -1;
            if (mergeOptions) {
                std::fprintf(st.err, "Options related to merging aren't valid when the input is a single image. \n");
                return -100;
            }
            st.oneImageHdr = 1;
            st.hdrPath = st.paths[0];
            o.fakeExposures = 0;
            return 0;
        }
        std::fprintf(st.err,
                     "Your input is composed of multiple images in a 32-bit HDR image format.  VizivivazeZE merges "
                     "LDR (Low Dynamic Range) images to HDR but doesn't merge HDR images.  Please process your HDR "
                     "images one by one through VizivivazeZE.\n");
        return -102;
    }

    if (st.bracketCount == 0) {
        if (st.flashGiven)
            std::fprintf(st.err,
                         "The -flash option requires at least two files: one or more image files followed by the "
                         "flash image.\n");
        else
            std::fprintf(st.err,
                         "Please provide at least one image file as input.  The input image(s) are supplied at the "
                         "end of the command line and are not preceded by an option.\n");
        return -102;
    }
    if (blending && st.bracketCount < 2) {
        if (isRawType(st.inputType)) {
            if (o.fakeExposures) {
                // The developer's tone curve, which the synthetic exposures use.
                st.rawToneTable.assign(65536, 0);
            } else {
                if (st.flashGiven)
                    std::fprintf(st.err,
                                 "You passed the -flash option for one input image and the HDR preset you specified "
                                 "is a fusion preset. Fusion requires that you enable exposure fusion on the other "
                                 "image by adding the -af option.\n");
                else
                    std::fprintf(st.err,
                                 "The HDR preset you specified is a fusion preset. Fusion with a RAW image requires "
                                 "that you enable exposure fusion by passing the -af option.\n");
                return -102;
            }
        } else {
            if (st.flashGiven)
                std::fprintf(st.err,
                             "At least two image files, as well as the flash image, are required for fusion, except "
                             "if a single RAW image is supplied and the -af option is used.\n");
            else
                std::fprintf(st.err,
                             "The HDR preset you specified is a fusion preset. Fusion requires at least two bracketed "
                             "images as input, or a single RAW image if you use the -af option.\n");
            return -102;
        }
    }
    if (st.bracketCount == 1) {
        st.oneImageLdr = 1;
        if (!(isRawType(st.inputType) && blending)) o.fakeExposures = 0;
    } else {
        o.fakeExposures = 0;
    }
    return 0;
}

int readSourceMetadata(RunState &st) {
    RunOptions &o = st.opts;
    const int n = st.sourceCount;
    // The flash image is no exposure of the bracket: its metadata take no
    // part in the exposures, in what the sources have in common (the HDR
    // file's) or in the record the results carry.
    const int bracket = st.bracketCount > 0 && st.bracketCount < n ? st.bracketCount : n;
    bool blendsWithSource = false;
    for (const ProcessingMethod &m : st.methods.methods)
        if (m.settings[method_setting::blendOpacity] > 0) blendsWithSource = true;
    const bool readAll = o.hdrWanted || o.ghostRemoval || blendsWithSource || st.inputType >= 4;
    const int toRead = readAll ? bracket : 1;

    st.evRecords.assign(static_cast<size_t>(n + 2) * 7, 0.0f);
    st.ev.assign(n + 2, 0.0f);
    st.order.assign(bracket, 0);
    st.hasExposure.assign(n, 0);
    std::vector<int> recorded(n, 0);

    for (int i = 0; i < toRead; ++i) {
        int *md = st.lastMeta;
        std::fill(md, md + METADATA_INTS, 0);
        std::fill(st.gps, st.gps + GPSBUF_INTS, 0);
        const char *path = st.paths[i].c_str();
        if (st.inputType == 1 || st.inputType == 2) {
            get_exif_data(path, st.inputType == 2 ? 1 : 0, md, st.gps);
            if (st.inputType == 2) st.orientation = md[metadata_field::orientation];
        } else if (st.inputType == 5) {
            extract_rgbe_exif(path, md);
        } else if (usesRawReader(st.inputType)) {
            rawMetadata(&st.infoCopies[static_cast<size_t>(i) * IMAGEINFOS_INTS], md);
        }
        if (o.lensList) {
            if (md[metadata_field::exposureTime] == 0) {
                std::fprintf(st.err, "Could not retrieve matching lenses: image has no EXIF data\n");
                return -401;
            }
            if (st.inputType < 10) {
                std::fprintf(st.err, "-listlenses option works only with RAW images\n");
                return -402;
            }
        }
        // A damaged exposure tag makes the source one without exposure data,
        // whatever its other tags say: an f-number or ISO left out would
        // otherwise take get_ev's defaults beside the sound values of the
        // other sources.
        bool usable = exposureDataUsable(md);
        if (!st.hdrInput) {
            const std::vector<std::string> dropped = dropImplausibleExposure(md);
            if (!dropped.empty()) {
                std::string tags;
                for (const std::string &d : dropped) tags += (tags.empty() ? "" : ", ") + d;
                std::fprintf(st.err,
                             "Warning: %s: EXIF %s %s outside what cameras record; its exposure data are ignored.\n",
                             shownSourceName(st, st.paths[i]).c_str(), tags.c_str(), dropped.size() > 1 ? "are" : "is");
                usable = false;
            }
        }
        if (usable || st.hdrInput) {
            float *rec = &st.evRecords[static_cast<size_t>(i) * 7];
            for (int k = 0; k < 7; ++k) rec[k] = static_cast<float>(md[k]);
            recorded[i] = 1;
            bool same = false;
            for (int j = 0; j < i && !same; ++j) {
                if (!recorded[j]) continue;
                const float *p = &st.evRecords[static_cast<size_t>(j) * 7];
                same = p[metadata_field::exposureTime] == rec[metadata_field::exposureTime] &&
                       p[metadata_field::exposureTimeDen] == rec[metadata_field::exposureTimeDen] &&
                       p[metadata_field::fNumber] == rec[metadata_field::fNumber] &&
                       p[metadata_field::fNumberDen] == rec[metadata_field::fNumberDen] &&
                       p[metadata_field::iso] == rec[metadata_field::iso];
            }
            st.hasExposure[i] = same ? 0 : 1;
        } else if (o.stripMode && o.evSpacing == 0.0f) {
            std::fprintf(st.err,
                         "Could not retrieve exposure information from EXIF data - Please provide the EV spacing "
                         "with option -e (for instance -e 2.0 for two EVs difference between the exposures).\n");
            return -111;
        }

        if (i == 0) {
            std::copy(md, md + METADATA_INTS, st.mergedMeta);
            int len = md[metadata_field::iptcLength], off = md[metadata_field::iptcOffset];
            int64_t fsz = fileSize(st.paths[0]);
            if (len < 1 || fsz < 0 || len > fsz) {
                st.iptc.assign(1, 0);
                st.iptcLen = 0;
            } else {
                st.iptc.assign(static_cast<size_t>(len) + 1, 0);
                int r = off >= 1 ? read_iptc(path, len, off, st.iptc.data()) : 0;
                st.iptcLen = r >= 1 ? len : 0;
            }
        } else {
            constant_exif(st.mergedMeta, md);
        }
    }
    st.allHaveExposure = 1;
    for (int i = 0; i < bracket; ++i)
        if (!st.hasExposure[i]) st.allHaveExposure = 0;
    if (debug) std::printf("Exposure data in EXIF: %s\n", st.allHaveExposure ? "every source" : "not every source");
    return 0;
}
