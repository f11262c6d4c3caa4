// Small XMP preset files for the tests.
#pragma once
#include <string>

namespace vztest {

// A complete settings packet naming `methodName`, with extra element lines.
std::string presetXmpText(const std::string &methodName, const std::string &elementLines = "");

// An XMP packet without any settings block.
std::string xmpWithoutSettings();

// Writes presetXmpText(methodName, elementLines) to `path`.
bool writePresetFile(const std::string &path, const std::string &methodName, const std::string &elementLines = "");

}  // namespace vztest
