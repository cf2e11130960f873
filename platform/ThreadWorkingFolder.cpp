#include "platform/ThreadWorkingFolder.h"

#include <cerrno>
#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

ThreadWorkingFolder::ThreadWorkingFolder(const std::string& path)
{
    std::string folder = path;
    while (folder.size() > 1 && folder.back() == '/')
        folder.pop_back(); // a trailing '/' would make the kernel follow a link there
    const FileDescriptor target(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!target.IsOpen())
        return;
    // Without a working folder of its own the thread would move every
    // thread's, and a path another thread gives relative to it.
    if (::unshare(CLONE_FS) != 0)
        return;
    m_previous = FileDescriptor(::open(".", O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!m_previous.IsOpen())
        return;
    m_entered = ::fchdir(target.Get()) == 0;
}

ThreadWorkingFolder::~ThreadWorkingFolder()
{
    if (m_entered)
        (void)::fchdir(m_previous.Get());
}
