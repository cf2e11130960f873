// Feeds arbitrary bytes to the archive wrapper as a downloaded archive: it
// must neither crash, write outside its destination folder nor leave a link
// in it (links come out as plain files, for the card). Half of the
// mutations get their RAR header checksums made good again, so that mutated
// real archives reach the entries instead of stopping at a bad header.
#include "archive/UnrarObject.h"

#include "fuzz/FuzzSupport.h"
#include "fuzz/RarHeaderCrc.h"

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

extern "C" std::size_t LLVMFuzzerMutate(std::uint8_t* data, std::size_t size, std::size_t maxSize);

extern "C" std::size_t LLVMFuzzerCustomMutator(std::uint8_t* data, std::size_t size, std::size_t maxSize,
                                               unsigned int seed)
{
    size = LLVMFuzzerMutate(data, size, maxSize);
    if (seed % 2 == 0)
        FixRarHeaderCrcs(data, size);
    return size;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::filesystem::path& work = FuzzWorkFolder();
    const std::filesystem::path archive = work / "RO_RES.rar";
    const std::filesystem::path dest = work / "dest";
    std::filesystem::create_directories(dest);
    WriteFuzzFile(archive, data, size);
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
    for (const auto& item : std::filesystem::recursive_directory_iterator(dest, error)) {
        if (item.is_symlink(error))
            std::abort();
    }
    std::filesystem::remove_all(dest, error);
    std::filesystem::remove(archive, error);
    return 0;
}
