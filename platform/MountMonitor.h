#pragma once
// Tells when a mount table has changed, through a file descriptor that the
// caller waits on (poll, an event loop's notifier). The kernel's table is
// followed with libmount's monitor; any other file (a test's or a saved
// table) by watching it with inotify.
#include <string>

struct libmnt_monitor;

class CMountMonitor {
public:
    explicit CMountMonitor(const std::string& mountTable);
    ~CMountMonitor();
    CMountMonitor(const CMountMonitor&) = delete;
    CMountMonitor& operator=(const CMountMonitor&) = delete;

    // Readable when a change is pending; -1 when the table cannot be watched.
    int Fd() const { return m_fd; }
    // Takes every pending event without waiting; true when one of them was a
    // change of the table.
    bool TakeEvents();

private:
    void WatchKernelTable();
    void WatchFile(const std::string& path);
    bool TakeFileEvents();

    libmnt_monitor* m_monitor = nullptr;
    int m_fd = -1;
    bool m_ownsFd = false;
    std::string m_fileName; // the watched file's name in its folder (inotify only)
};
