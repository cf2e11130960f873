// Feeds arbitrary bytes to the archive wrapper as a downloaded archive: it
// must neither crash nor write outside its destination folder.
#include "net/UnrarObject.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

namespace {

const std::filesystem::path& WorkFolder()
{
    static const std::filesystem::path folder = [] {
        std::string pattern = (std::filesystem::temp_directory_path() / "fenrow-fuzz-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr)
            std::abort();
        return std::filesystem::path(pattern);
    }();
    return folder;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::filesystem::path& work = WorkFolder();
    const std::filesystem::path archive = work / "RO_RES.rar";
    const std::filesystem::path dest = work / "dest";
    std::filesystem::create_directories(dest);
    if (FILE* file = std::fopen(archive.c_str(), "wb")) {
        std::fwrite(data, 1, size, file);
        std::fclose(file);
    }
    {
        CUnrarObject unrar;
        unrar.Open(archive.string());
        unrar.m_strDestFolder = dest.string() + "/";
        unrar.m_bDeleteArchive = TRUE;
        CUnrarObject::Extract(&unrar);
    }
    // Anything beside the archive and the destination escaped from it.
    for (const auto& item : std::filesystem::directory_iterator(work)) {
        if (item.path() != archive && item.path() != dest)
            std::abort();
    }
    std::error_code error;
    std::filesystem::remove_all(dest, error);
    std::filesystem::remove(archive, error);
    return 0;
}
