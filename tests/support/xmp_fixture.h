// Small settings packets for the XMP reader and writer tests.
#pragma once
#include <string>

#include "imageio/xmp.h"

namespace vztest {

// The settings-namespace declaration with the given quote and record number.
std::string bmtmDeclaration(char quote = '\'', const std::string &record = "01");

// An element-form settings packet: wrapper, our declaration, version line,
// the method line (omitted when `method` is empty) and `body` lines.
std::string settingsPacket(const std::string &method, const std::string &body);

// The same settings as attributes of one rdf:Description, bmtm:Method first;
// `attributes` are written as given (e.g. "bmtm:Strength='3'").
std::string attributePacket(const std::string &method, const std::string &attributes);

// Reads `text` with get_settings_from_xmp (size = length + 1).
int readPacket(int mode, const std::string &text, tmParam *settings, char *lens = nullptr);

// A record with every entry set to `value`.
tmParam filledRecord(float value);

}  // namespace vztest
