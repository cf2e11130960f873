/*
 * Picks one of two sources by the table's path: libmount's monitor for names under /proc/, inotify
 * for other files. Both end in m_fd for the caller to wait on, and a failed setup leaves it at -1,
 * where TakeEvents returns false. After each wake-up TakeEvents has to drain the source, or the
 * descriptor stays readable.
 */
#include "platform/MountMonitor.h"

#include <libmount/libmount.h>

#include <cerrno>
#include <climits>
#include <sys/inotify.h>
#include <unistd.h>

namespace {

bool IsKernelTable(const std::string& path)
{
    return path.starts_with("/proc/");
}

} // namespace

CMountMonitor::CMountMonitor(const std::string& mountTable)
{
    if (IsKernelTable(mountTable))
        WatchKernelTable();
    else
        WatchFile(mountTable);
}

CMountMonitor::~CMountMonitor()
{
    if (m_monitor != nullptr)
        mnt_unref_monitor(m_monitor); // closes its descriptor
    if (m_ownsFd && m_fd >= 0)
        ::close(m_fd);
}

void CMountMonitor::WatchKernelTable()
{
    m_monitor = mnt_new_monitor();
    if (m_monitor == nullptr)
        return;
    if (mnt_monitor_enable_kernel(m_monitor, 1) == 0)
        m_fd = mnt_monitor_get_fd(m_monitor);
    // Without a descriptor the monitor is dropped, so a non-null m_monitor means that libmount is
    // the source and owns m_fd.
    if (m_fd < 0) {
        mnt_unref_monitor(m_monitor);
        m_monitor = nullptr;
        m_fd = -1;
    }
}

// The folder is watched, not the file: a table written to a new name and moved
// over the old one is a new file.
void CMountMonitor::WatchFile(const std::string& path)
{
    // "/etc/mtab" splits into "/etc" and "mtab", "/mtab" into "/" and "mtab", and a bare "mtab" is
    // looked for in ".".
    const std::size_t slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    m_fileName = path.substr(slash == std::string::npos ? 0 : slash + 1);
    int fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd < 0)
        return;
    if (::inotify_add_watch(fd, folder.c_str(), IN_CLOSE_WRITE | IN_MOVED_TO | IN_DELETE | IN_MOVED_FROM) < 0) {
        ::close(fd);
        return;
    }
    m_fd = fd;
    m_ownsFd = true;
}

bool CMountMonitor::TakeEvents()
{
    if (m_fd < 0)
        return false;
    if (m_monitor == nullptr)
        return TakeFileEvents();
    bool changed = false;
    const char* file = nullptr;
    int type = 0;
    while (mnt_monitor_next_change(m_monitor, &file, &type) == 0)
        changed = true;
    return changed;
}

bool CMountMonitor::TakeFileEvents()
{
    // Aligned because the events are read in place; even with names of the greatest length, 16 of
    // them fit.
    alignas(inotify_event) char buffer[16 * (sizeof(inotify_event) + NAME_MAX + 1)];
    bool changed = false;
    for (;;) {
        ssize_t length = ::read(m_fd, buffer, sizeof buffer);
        if (length < 0 && errno == EINTR)
            continue;
        // The descriptor does not block, so an emptied queue ends the loop with EAGAIN.
        if (length <= 0)
            return changed;
        for (char* at = buffer; at < buffer + length;) {
            const auto* event = reinterpret_cast<const inotify_event*>(at);
            // An overflowed queue may have lost the change itself.
            if ((event->mask & IN_Q_OVERFLOW) != 0 || (event->len > 0 && m_fileName == event->name))
                changed = true;
            // len counts the name with its padding, so this lands on the next event.
            at += sizeof(inotify_event) + event->len;
        }
    }
}
