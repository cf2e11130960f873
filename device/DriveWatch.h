#pragma once
// Follows the removable volumes of a drive source as they are mounted and
// unmounted. The owner waits for Fd() to become readable (an event loop's
// notifier, poll) and then asks for the changes.
#include "blockdev/DriveSource.h"
#include "platform/MountMonitor.h"

#include <string>
#include <vector>

struct DriveChange {
    bool added = false; // else removed
    std::string root;

    bool operator==(const DriveChange&) const = default;
};

class CDriveWatch {
public:
    explicit CDriveWatch(const CDriveSource& source);

    // Readable when the mount table has changed; -1 when it cannot be watched.
    int Fd() const { return m_monitor.Fd(); }
    // Takes the pending events: the removable roots that went, then those that
    // came, each in table order; empty when no removable volume changed.
    std::vector<DriveChange> TakeChanges();
    // The removable roots as of the last look at the table.
    const std::vector<std::string>& Roots() const { return m_roots; }

private:
    CDriveSource m_source;
    CMountMonitor m_monitor;
    std::vector<std::string> m_roots;
};
