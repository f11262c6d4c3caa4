// Names of the entries of the int and float records that travel between the
// readers, the driver, the engines and the writers. The records themselves
// stay plain arrays (their layout is fixed); these names only say what each
// index holds. Where one entry means different things for different
// readers, each meaning has its own name for the same index.
#pragma once

// imageInfos: one source image as a reader reports it (IMAGEINFOS_INTS ints).
namespace image_info {
constexpr int width = 0;
constexpr int height = 1;
constexpr int samples = 2;  // samples per pixel
constexpr int bits = 3;     // bits per sample
constexpr int psdBits = 2;  // a PSD reader stores bits before channels
constexpr int psdChannels = 3;
constexpr int radianceFileSize = 2;
constexpr int rawPreviewWidth = 2;  // raw development mode 2: preview box
constexpr int rawPreviewHeight = 3;
constexpr int xResolution = 4;  // dots per inch
constexpr int yResolution = 5;
constexpr int rawWidth = 4;  // raw files: the sizes that set the decoding room
constexpr int rawHeight = 5;
constexpr int profileLength = 6;  // ICC profile bytes (32: Radiance primaries)
constexpr int tiffCompression = 7;
constexpr int psdDataOffset = 7;    // file offset of the PSD layer section
constexpr int rawExposureTime = 7;  // numerator over 100000
constexpr int tiffRowsPerStrip = 8;
constexpr int tiffSpare = 9;  // TIFF: always 0
constexpr int psdExifPosition = 8;
constexpr int rawFNumber = 8;  // numerator over 100000
constexpr int rawIso = 9;
constexpr int orientation = 10;      // TIFF orientation code
constexpr int rawColourMatrix = 10;  // 45: a camera whose raw files are TIFF files
constexpr int rawFocalLength = 11;   // numerator over 100000
constexpr int rawFocalLength35 = 12;
constexpr int rawFocalPlaneXRes = 13;  // numerator over 100000
constexpr int rawFocalPlaneUnit = 14;
constexpr int rawData = 15;  // DNG: 0 when the file holds no raw data
constexpr int rawThumbnailOffset = 16;
constexpr int rawThumbnailLength = 17;
constexpr int flip = 18;            // flip code of the source
constexpr int rawBrightness = 19;   // brightness scaling in thousandths
constexpr int rawCameraName = 35;   // 64 bytes of text
constexpr int rawCaptureDate = 51;  // 20 bytes of text
constexpr int rawLensName = 56;     // 64 bytes of text
}  // namespace image_info

// saveInfos: the description of one result image (SAVEINFOS_INTS ints).
namespace save_info {
constexpr int width = 0;
constexpr int height = 1;
constexpr int samples = 2;
constexpr int bits = 3;
constexpr int xResolution = 4;
constexpr int yResolution = 5;
constexpr int profileLength = 6;
constexpr int highBytes = 7;     // 1: 16-bit samples of which the high byte is written
constexpr int orientation = 10;  // the output's EXIF orientation
constexpr int flip = 14;         // 5 or 6: turn the result before writing
}  // namespace save_info

// metadataBuf: per-image metadata (METADATA_INTS ints; texts from
// METADATA_CAMERA_OFFSET on). Rationals are numerator then denominator.
namespace metadata_field {
constexpr int exposureTime = 0;
constexpr int exposureTimeDen = 1;
constexpr int fNumber = 2;
constexpr int fNumberDen = 3;
constexpr int exposureValue = 4;  // thousandths of a stop
constexpr int iso = 5;
constexpr int descriptionFlag = 6;
constexpr int colourSpace = 7;
constexpr int focalLength = 10;
constexpr int focalLengthDen = 11;
constexpr int focalLength35 = 12;
constexpr int focalPlaneXRes = 13;
constexpr int focalPlaneXResDen = 14;
constexpr int focalPlaneUnit = 15;
constexpr int thumbnailOffset = 16;
constexpr int thumbnailLength = 17;
constexpr int iptcOffset = 18;
constexpr int iptcLength = 19;
constexpr int orientation = 20;
constexpr int xmpOffset = 21;
constexpr int xmpLength = 22;
}  // namespace metadata_field

// gpsBuf: GPS record (GPSBUF_INTS ints); ints are rationals, then the
// reference letters and the date as bytes.
namespace gps_field {
constexpr int latitude = 0;  // three rationals: degrees, minutes, seconds
constexpr int longitude = 6;
constexpr int altitude = 12;   // one rational
constexpr int timeStamp = 14;  // three rationals: hours, minutes, seconds
constexpr int latitudeRefByte = 80;
constexpr int longitudeRefByte = 81;
constexpr int altitudeRefByte = 82;
constexpr int dateByte = 84;  // "YYYY:MM:DD" and its NUL
}  // namespace gps_field

// tmParam: the settings every method shares.
namespace method_setting {
constexpr int hueSaturation = 21;  // eight hue bands each
constexpr int hueTemperature = 31;
constexpr int hueBrightness = 41;
constexpr int hueBands = 8;
constexpr int blendOpacity = 51;   // percent of blending with a source exposure
constexpr int blendExposure = 52;  // exposure value of that source
constexpr int flashStrength = 53;
constexpr int flashBoost = 54;
constexpr int reuseMode = 19;     // 1: reuse a kept result, 2: keep this one
constexpr int variantCount = 55;  // records that follow this one
constexpr int previewColumnStart = 56;
constexpr int previewColumnEnd = 57;
}  // namespace method_setting

// tmParam of the Zivevur Ezudiver (method 1).
namespace zivevur_setting {
constexpr int toneCompression = 0;
constexpr int strength = 1;
constexpr int saturation = 2;
constexpr int whiteClip = 3;
constexpr int blackClip = 4;
constexpr int lightSmoothing = 5;
constexpr int detailContrast = 6;
constexpr int microsmoothing = 7;
constexpr int brightness = 8;
constexpr int highlightsSmoothing = 9;
constexpr int shadowsSmoothing = 10;
constexpr int shadowsClipping = 11;
constexpr int colourTemperature = 12;
constexpr int saturationHighlights = 13;
constexpr int saturationShadows = 14;
constexpr int pano360 = 15;
constexpr int smoothingMode = 16;  // 1 slider, 0 "Light" levels
constexpr int smoothing = 17;
constexpr int solverAccuracy = 18;
}  // namespace zivevur_setting

// tmParam of the Zezi Revezavaro (method 2).
namespace zezi_setting {
constexpr int brightness = 0;
constexpr int compression = 1;
constexpr int contrast = 2;
constexpr int whiteClip = 3;
constexpr int blackClip = 4;
constexpr int colourTemperature = 12;
constexpr int saturation = 13;
}  // namespace zezi_setting

// tmParam of the Deriduri Zererariv (method 3); the run writes 5, 7, 10, 11
// and 18 back into the first record.
namespace deriduri_setting {
constexpr int strength = 0;
constexpr int lightingEffect = 2;
constexpr int whiteClip = 3;
constexpr int blackClip = 4;
constexpr int levelValueA = 5;  // values of the last processed level
constexpr int levelValueB = 7;
constexpr int brightness = 8;
constexpr int luminance = 9;
constexpr int bandPyramids = 10;  // band pyramids valid when >= 0
constexpr int detailScale = 11;
constexpr int colourTemperature = 12;
constexpr int saturation = 13;
constexpr int pano360 = 15;
constexpr int levelOneRange = 18;
}  // namespace deriduri_setting

// tmParam of the exposure fusions (Natural 10, Interior 15, Auto 12).
namespace fusion_setting {
constexpr int exposureBias = 0;       // of the weight stage
constexpr int brightnessGain = 1;     // of the weight stage
constexpr int saturationWeights = 2;  // of the weight stage
constexpr int pano360 = 7;
constexpr int levelStrength = 8;  // Sharpness / LocalContrast, per level in the collapse
constexpr int interior = 9;       // 1 selects the Interior path
constexpr int moireFix = 13;
}  // namespace fusion_setting

// tmParam of the Interior style's local-statistics step (the fusion driver
// writes 1, 10 and 18 before handing the record on).
namespace fusion_setting {
constexpr int toneAdjustment = 1;     // signed: < 0 darkens the second image, > 0 brightens the first
constexpr int bandStatistics = 10;    // >= 0: band statistics and band interpolation run
constexpr int shadowCorrection = 14;  // > 70: the second image's weight is corrected in the shadows
constexpr int maskWeights = 16;       // 1: level-0 weights from the mask planes
constexpr int weightTables = 17;      // > 0: the first family of weight tables
constexpr int steeringImage = 18;     // image whose luminance picks the bands per level
}  // namespace fusion_setting

// Settings of the bilateral-filter fusion (REALISTIC_PARAM_COUNT floats).
namespace realistic_setting {
constexpr int strength = 0;     // inverse width of the well-exposedness curve
constexpr int sharpness = 1;    // detail amplification
constexpr int saturation = 2;   // saturation factor 1 + 0.1 x value
constexpr int startRadius = 3;  // printed only
constexpr int mult = 4;         // factor of the filters' step base
constexpr int spatialSigma = 5;
constexpr int rangeSigma = 6;
constexpr int realistic = 7;  // nonzero: the two-source realistic mode
constexpr int bright = 8;     // bright threshold of the realistic mode
}  // namespace realistic_setting

// tmParam of the two-image combination (method 13).
namespace two_image_setting {
constexpr int firstImage = 0;  // indices of the two sources in the bracket
constexpr int secondImage = 1;
}  // namespace two_image_setting

// tmParam of the Intensive blend (method 11).
namespace intensive_setting {
constexpr int strength = 0;
constexpr int saturation = 1;
constexpr int radius = 2;
}  // namespace intensive_setting

// tmParam entries that the finishing adjustments read in the record of any
// method, beside those of method_setting.
namespace colour_setting {
constexpr int temperature = 12;   // colour temperature of every method
constexpr int balancerBoost = 7;  // Doze Dozozara: brightness boost (tenths)
}  // namespace colour_setting

// tmParam of the Doze Dozozara (method 4) as the engine library reads it;
// the engine writes 17 and 18 back.
namespace balancer_setting {
constexpr int strength = 0;
constexpr int rangeScale = 1;  // sets the renderer's range scale
constexpr int adaptation = 2;
constexpr int whiteClip = 3;
constexpr int blackClip = 4;
constexpr int smoothing = 5;
constexpr int auxFlag = 11;    // 1 sets the renderer's first auxiliary flag
constexpr int pano360 = 15;
constexpr int outputLow = 17;   // low and high points of the output mapping
constexpr int outputHigh = 18;  // (statistics of an earlier pass)
}  // namespace balancer_setting

// nrParam: the noise record of the tiled noise reduction (kNrParamCount floats).
namespace noise_field {
constexpr int strength = 0;  // on entry to denoise2: a strength factor
constexpr int highlightNoiseRatio = 1;
constexpr int level0NoiseScale = 2;  // levels 0 to 3 follow one another
constexpr int lumaRetention = 6;
constexpr int chromaRetention = 7;
constexpr int level0Strength = 8;  // levels 0 to 3 follow one another
constexpr int sharpenAmount = 12;
constexpr int level0SharpWeight = 13;  // levels 0 to 3 follow one another
constexpr int highlightStart = 17;
constexpr int highlightWidth = 18;
constexpr int chromaSharpenAmount = 19;
}  // namespace noise_field
