#include "fuzz/FuzzSupport.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

namespace {

std::filesystem::path MakeWorkFolder()
{
    std::string pattern = (std::filesystem::temp_directory_path() / "fenrow-fuzz-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr)
        std::abort();
    return pattern;
}

} // namespace

const std::filesystem::path& FuzzWorkFolder()
{
    static const std::filesystem::path folder = [] {
        std::filesystem::path made = MakeWorkFolder();
        std::atexit([] {
            std::error_code error;
            std::filesystem::remove_all(FuzzWorkFolder(), error);
        });
        return made;
    }();
    return folder;
}

void WriteFuzzFile(const std::filesystem::path& path, const std::uint8_t* data, std::size_t size)
{
    FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr)
        std::abort();
    if (size > 0 && std::fwrite(data, 1, size, file) != size)
        std::abort();
    if (std::fclose(file) != 0)
        std::abort();
}
