#pragma once
// The program's four-part version ("major.minor.patch.build"), compiled in
// from the project's version, as the caption shows it.
#include <array>
#include <string>

using FileVersion = std::array<int, 4>;

// Reads up to four dot-separated numbers (missing parts are 0); false, and
// all zeros, for anything else.
bool ParseFileVersion(const std::string& text, FileVersion& version);

// "V a.b.c.d", or "V 0.0.0.0" when the version cannot be read.
std::string FormatVersionText(const std::string& text);
