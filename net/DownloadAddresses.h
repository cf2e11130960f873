#pragma once
// The host of the maker's download server, a build setting
// (FENROW_DOWNLOAD_HOST); a run may name another one (a mirror, a test
// server). The paths of the files on it are update/ModeFiles.cpp's.
#include <string>

// The host built into the program.
std::string DefaultDownloadHost();
