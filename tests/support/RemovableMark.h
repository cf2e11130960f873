#pragma once
// Marks a loop device removable in the real /sys while the object lives: a
// file holding 1 bind-mounted over the device's removable attribute. The
// format helper trusts no sysfs overlay, only the system's.
#include "support/TempDir.h"

#include <string>

class RemovableMark {
public:
    explicit RemovableMark(const std::string& device);
    ~RemovableMark();
    RemovableMark(const RemovableMark&) = delete;
    RemovableMark& operator=(const RemovableMark&) = delete;

    bool Active() const { return m_active; }

private:
    TempDir m_dir;
    std::string m_attribute;
    bool m_active = false;
};
