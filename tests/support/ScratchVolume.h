#pragma once
// A small real volume in an image file, mounted under a temporary folder:
// FAT32 through fusefat (the card's file system) or ext2 through a loop
// device (a kernel driver). Needs root and the tools; Unavailable() says why
// not. Unmounted in the destructor, whatever the test did.
#include "support/TempDir.h"

#include <string>
#include <vector>

class ScratchVolume {
public:
    enum class Kind { Fat32, Ext2 };

    // kernelCache keeps a FAT file's pages cached from one open to the next,
    // as a kernel file system does (fusefat otherwise drops them at open).
    ScratchVolume(Kind kind, unsigned sizeKiB, bool kernelCache = true);
    ~ScratchVolume();
    ScratchVolume(const ScratchVolume&) = delete;
    ScratchVolume& operator=(const ScratchVolume&) = delete;

    // Empty when mounted, otherwise the reason.
    const std::string& Unavailable() const { return m_unavailable; }
    // The mount point, ending with '/'.
    std::string Root() const { return m_dir / "mnt/"; }
    std::string Image() const { return m_dir / "volume.img"; }

private:
    std::string Prepare(Kind kind, unsigned sizeKiB, bool kernelCache);

    TempDir m_dir;
    bool m_mounted = false;
    std::string m_unavailable;
};

// Runs a program (searched in PATH) with its output dropped; its exit status,
// or -1 when it could not run.
int RunProgramQuietly(const std::vector<std::string>& argv);

// Overwrites bytes of the image where the file's content starts, behind the
// mounted file system's back. False when the content was not found.
bool OverwriteInImage(const std::string& image, const std::string& content, size_t offsetInFile,
                      const std::string& bytes);
