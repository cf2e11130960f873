/*
 * Binds a file of its own over the sysfs attribute and, if that mount succeeded, detaches it in
 * the destructor.
 */
#include "support/RemovableMark.h"

#include <filesystem>
#include <sys/mount.h>

namespace fs = std::filesystem;

RemovableMark::RemovableMark(const std::string& device)
{
    std::error_code error;
    // Resolves the class link to the device's real folder; /dev/loop3 is looked up as loop3.
    const fs::path disk = fs::canonical("/sys/class/block/" + fs::path(device).filename().string(), error);
    if (error)
        return;
    m_attribute = (disk / "removable").string();
    WriteTextFile(m_dir / "removable", "1\n");
    m_active = ::mount((m_dir / "removable").c_str(), m_attribute.c_str(), nullptr, MS_BIND, nullptr) == 0;
}

RemovableMark::~RemovableMark()
{
    if (m_active)
        ::umount2(m_attribute.c_str(), MNT_DETACH);
}
