/*
 * Gives the fuzz targets one temporary folder per process and a file writer; a setup step that
 * fails aborts the run.
 */
#include "fuzz/FuzzSupport.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

namespace {

std::filesystem::path MakeWorkFolder()
{
    // mkdtemp replaces the X's in place, so the string must be writable and afterwards holds the
    // real name.
    std::string pattern = (std::filesystem::temp_directory_path() / "fenrow-fuzz-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr)
        std::abort();
    return pattern;
}

// Never destroyed: the exit handler that removes the folder may run after
// static objects are gone.
const std::filesystem::path* g_workFolder = nullptr;

void RemoveWorkFolder()
{
    std::error_code error;
    std::filesystem::remove_all(*g_workFolder, error);
}

} // namespace

const std::filesystem::path& FuzzWorkFolder()
{
    if (g_workFolder == nullptr) {
        // Set before the handler is registered, because RemoveWorkFolder dereferences it.
        g_workFolder = new std::filesystem::path(MakeWorkFolder());
        std::atexit(RemoveWorkFolder);
    }
    return *g_workFolder;
}

void WriteFuzzFile(const std::filesystem::path& path, const std::uint8_t* data, std::size_t size)
{
    FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr)
        std::abort();
    if (size > 0 && std::fwrite(data, 1, size, file) != size)
        std::abort();
    // Buffered bytes may reach the disk only here, so a write error can first show on closing.
    if (std::fclose(file) != 0)
        std::abort();
}
