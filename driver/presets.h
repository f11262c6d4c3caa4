// Presets: XMP files naming one method with its 60 settings, and the
// built-in presets kept in "BuiltinPresets" next to the executable.
#pragma once
#include <cstdio>
#include <string>
#include <vector>

#include "imageio/imageio.h"

// Reads a preset: returns its method code and fills the 60 floats, or -1.
// Settings outside their method's range are brought to its nearest end; the
// verbose run prints one line for each on standard error.
int readXMPFile(const char *path, float *settings);

// In verbose mode prints one line per setting that was brought into range.
void reportOutOfRange(const std::vector<XmpOutOfRange> &outside, FILE *stream);

// Names of the built-in presets (file names without ".xmp"), sorted by byte
// value; empty when the folder cannot be opened.
std::vector<std::string> getBuiltinPresetNames();

// Prints the built-in preset names in columns on standard output.
void printBuiltinPresetNames();

// Lays the names out as printBuiltinPresetNames does, one string per row
// (each ending in a newline).
std::vector<std::string> formatPresetColumns(const std::vector<std::string> &names);

// Fixed default settings for a method code; writes 60 floats, returns 60.
int defSettings(int code, float *settings);

int getDefaultFlashStrength();
int getDefaultFlashBoost();
