#pragma once
// An open file descriptor, closed on every path out of its owner's scope.
#include <string>
#include <unistd.h>

class FileDescriptor {
public:
    explicit FileDescriptor(int fd = -1) : m_fd(fd) {}
    ~FileDescriptor()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    FileDescriptor(FileDescriptor&& other) noexcept : m_fd(other.m_fd) { other.m_fd = -1; }
    FileDescriptor& operator=(FileDescriptor&& other) noexcept
    {
        if (this != &other) {
            if (m_fd >= 0)
                ::close(m_fd);
            m_fd = other.m_fd;
            other.m_fd = -1;
        }
        return *this;
    }

    bool IsOpen() const { return m_fd >= 0; }
    int Get() const { return m_fd; }
    // Closes now and gives the result: a late write error can show up here.
    int Close()
    {
        const int result = ::close(m_fd);
        m_fd = -1;
        return result;
    }
    // A path that names exactly this open file, whatever happens to its name.
    std::string Path() const { return PathOf(m_fd); }
    static std::string PathOf(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

private:
    int m_fd;
};
