/*
 * Keeps one log file open and appends stamped lines to it. Write builds each line in the shared
 * buffer m_line and hands it to WriteAll, holding m_lock throughout, so lines from several threads
 * neither mix nor overwrite each other. An m_fd of -1 means no file, and Write then drops the
 * line.
 */
#include "engine/WriteLog.h"

#include "platform/Utf8.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace {

constexpr std::time_t kStampOffsetSeconds = std::time_t{8} * 60 * 60;

void WriteAll(int fd, const char* data, size_t length)
{
    // write may take only part of the data, so the loop goes on from the first unwritten byte.
    while (length > 0) {
        ssize_t written = ::write(fd, data, length);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return; // a full disk or a gone card: the line is lost, nothing else to do
        data += written;
        length -= static_cast<size_t>(written);
    }
}

} // namespace

CWriteLog::~CWriteLog()
{
    Close();
}

std::string CWriteLog::FormatStamp(std::time_t utc)
{
    std::time_t shifted = utc + kStampOffsetSeconds;
    std::tm fields{};
    // The shift is already in the value, so UTC conversion keeps the machine's time zone out: 0
    // gives "[1970/01/01  08:00:00]" and a tab, 23 characters.
    gmtime_r(&shifted, &fields);
    char stamp[64];
    std::snprintf(stamp, sizeof stamp, "[%04d/%02d/%02d  %02d:%02d:%02d]\t", fields.tm_year + 1900, fields.tm_mon + 1,
                  fields.tm_mday, fields.tm_hour, fields.tm_min, fields.tm_sec);
    return stamp;
}

void CWriteLog::Open(const std::string& folder)
{
    std::lock_guard lock(m_lock);
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
    m_path = folder + "Log.txt";
    // A new file, never one that a link planted at its name leads to.
    ::unlink(m_path.c_str());
    m_fd = ::open(m_path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
}

void CWriteLog::Write(const char* text)
{
    std::lock_guard lock(m_lock);
    std::string stamp = FormatStamp(std::time(nullptr));
    // Copies exactly kStampLength bytes, so the stamp's format and that constant have to change
    // together.
    std::memcpy(m_line, stamp.data(), kStampLength);
    // Room for the text, CR, LF and the terminator.
    const size_t room = kLineSize - kStampLength - 3;
    const char* body = text != nullptr ? text : "";
    size_t length = Utf8PrefixLength(body, room);
    std::memcpy(m_line + kStampLength, body, length);
    size_t end = kStampLength + length;
    m_line[end++] = '\r';
    m_line[end++] = '\n';
    m_line[end] = '\0';
    if (m_fd >= 0)
        WriteAll(m_fd, m_line, end);
}

void CWriteLog::Close()
{
    std::lock_guard lock(m_lock);
    if (m_fd >= 0)
        ::close(m_fd);
    // Makes a repeated Close, such as the destructor's, do nothing rather than close a descriptor
    // number since reused.
    m_fd = -1;
}

bool CWriteLog::IsOpen() const
{
    std::lock_guard lock(m_lock);
    return m_fd >= 0;
}

std::string CWriteLog::Path() const
{
    std::lock_guard lock(m_lock);
    return m_path;
}
