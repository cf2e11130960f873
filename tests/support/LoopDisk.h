#pragma once
// A loop device over an image file of the caller's, marked removable in the
// real /sys when asked (RemovableMark), let go in the destructor whatever
// the test did with it (bound to another image meanwhile included).
#include "support/RemovableMark.h"

#include <memory>
#include <string>
#include <sys/types.h>

class LoopDisk {
public:
    LoopDisk(const std::string& image, bool removable);
    ~LoopDisk();
    LoopDisk(const LoopDisk&) = delete;
    LoopDisk& operator=(const LoopDisk&) = delete;

    // Set up, and marked when it was to be.
    bool Ready() const { return !m_device.empty() && (!m_removable || (m_mark && m_mark->Active())); }
    // "/dev/loopN".
    const std::string& Device() const { return m_device; }
    dev_t Number() const;

private:
    bool m_removable;
    std::string m_device;
    std::unique_ptr<RemovableMark> m_mark;
};
