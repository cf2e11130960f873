#pragma once
// Small helpers shared by the fuzz targets.
#include <cstddef>
#include <cstdint>
#include <filesystem>

// A private temporary folder for this fuzzer process, made on first use and
// removed at exit.
const std::filesystem::path& FuzzWorkFolder();

// Writes the bytes to a file, replacing it; aborts when that fails, since the
// target would then test nothing.
void WriteFuzzFile(const std::filesystem::path& path, const std::uint8_t* data, std::size_t size);
