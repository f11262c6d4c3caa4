// Settings packets in XMP: the reader that turns a preset or the packet of a
// result image into one tmParam record, and the writer that builds those
// packets for results and preset files. read_xmp and the out-of-range notes
// are declared in imageio/imageio.h, preset files and packet extraction in
// imageio/imageio_library.h.
#pragma once
#include <string>
#include <vector>

#include "base/base.h"
#include "imageio/imageio.h"

// Beginning of the namespace URI of our settings blocks (prefix "bmtm"). The
// full URI appends "zudizozide_settings" and a two-digit record number; the
// reader compares a declaration only up to the end of this base.
constexpr const char XMP_SETTINGS_NS_BASE[] = "http://ns.zudizozide.com/";
constexpr const char XMP_SETTINGS_NS_NAME[] = "zudizozide_settings";
constexpr const char XMP_RDF_NS[] = "http://www.w3.org/1999/02/22-rdf-syntax-ns#";
constexpr const char XMP_AUX_NS[] = "http://ns.adobe.com/exif/1.0/aux/";

// Reader modes of get_settings_from_xmp besides an expected method code.
constexpr int XMP_MODE_METHOD_QUERY = -1;
constexpr int XMP_MODE_LENS_QUERY = 100;

// Value kinds of searchForTag.
constexpr int XMP_KIND_NUMBER = 0;
constexpr int XMP_KIND_YESNO = 1;
constexpr int XMP_KIND_LIST8 = 20;

// Forms of a settings block: values as elements or as attributes.
constexpr int XMP_FORM_ELEMENT = 1;
constexpr int XMP_FORM_ATTRIBUTE = 2;

// ---- reader ----

// Parses settings text of `size` bytes (text length plus one; the last byte
// must be 0, else -3).
//  mode -1:  method code of the settings block (0 for an unknown method name,
//            0 without our namespace declaration, -5 without bmtm:Method).
//  mode 100: copies the aux:Lens value (1..63 bytes, no terminator) into
//            `lens` (a zero-filled buffer of at least 64 bytes); returns the
//            end position of the copied value, or 0.
//  other:    the expected method code; resets `settings` to def_param of the
//            code and fills what the block names; returns the byte position of
//            bmtm:Method (positive). 0 without the declaration (settings
//            untouched), -5 for another method or a missing bmtm:Method (but
//            mode 0 then zeroes the record and returns a positive number).
//
// Every number is kept inside the range its method can take (values as
// written in the packet, before any conversion): a value outside is brought
// to the nearest end of the range (one that is not a number keeps the
// default), and when `outside` is given each such setting is noted there
// once, in lookup order.
int get_settings_from_xmp(int mode, int size, const char *text, char *lens, tmParam *settings,
                          std::vector<XmpOutOfRange> *outside = nullptr);

// The reader's own defaults of a method code; returns 0.
int def_param(int code, tmParam *settings);

// One lookup: finds the first `name` followed by the form's terminator in the
// block and stores its value at `index` unless that index is already flagged.
// Returns 0 when skipped, the match position when found, else the number of
// positions tried.
int searchForTag(int index, const char *name, int kind, const char *block, int form, int blockLength, int *found,
                 tmParam *settings);

// ---- writer ----

// Builds the settings packet. n = 0: only returns its length (out may be
// null); n = 1..99: writes it at `out` (which needs length + 1 zero-filled
// bytes) and returns the length. Codes above 200 give the bare blocks of code
// - 200 without the x:xmpmeta/rdf:RDF wrapper. A lensLen above 0 adds an
// aux:Lens block with `lens` (at most lensLen bytes of it). Returns -1 for a
// record number outside 0..99 or a null output, -4 when memory runs out.
int embed_xmp(int n, int code, const tmParam *settings, int lensLen, const char *lens, char *out);
