/*
 * Opens a staging folder by walking down from a base folder one descriptor at a time, checking
 * owner and mode on the way, and makes or removes entries relative to the folder reached.
 * OpenParent checks the base, steps through the names except the last and leaves the holding
 * folder in m_parent. OpenStaging takes the last step and therefore needs a successful OpenParent
 * before it. During the walk m_folder is the current position, and m_why keeps the reason for a
 * refusal.
 */
#include "files/StagingRoot.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// O_NOFOLLOW and O_DIRECTORY make openat fail on a link or a plain file instead of opening it.
constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

std::string ModeText(mode_t mode)
{
    char text[8];
    std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
    return text;
}

// The names below base that lead to folder; empty when folder is not below
// base or a name would climb (. or ..).
std::vector<std::string> NamesBelow(const std::string& base, const std::string& folder)
{
    // The prefix test is on plain text, so base must end with '/': without it, "/a" would count as
    // lying above "/ab/".
    if (!folder.starts_with(base))
        return {};
    std::vector<std::string> names;
    std::size_t start = base.size();
    while (start < folder.size()) {
        std::size_t end = folder.find('/', start);
        if (end == std::string::npos)
            end = folder.size();
        const std::string name = folder.substr(start, end - start);
        if (name == "." || name == "..")
            return {};
        // Doubled slashes yield empty names, which are skipped: base "/a/" with folder "/a/b//c/"
        // gives b and c.
        if (!name.empty())
            names.push_back(name);
        start = end + 1;
    }
    return names;
}

std::string ParentOf(const std::string& folder)
{
    std::string path = folder;
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    const auto slash = path.rfind('/');
    // The slash is kept because NamesBelow needs it at the end of a base: "/a/UpdateData/" gives
    // "/a/".
    return slash == std::string::npos ? std::string("./") : path.substr(0, slash + 1);
}

struct DirCloser {
    void operator()(DIR* dir) const { ::closedir(dir); }
};

} // namespace

bool RemoveTreeAt(int dir, const std::string& name)
{
    struct stat info {};
    if (::fstatat(dir, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0)
        return errno == ENOENT;
    if (!S_ISDIR(info.st_mode))
        return ::unlinkat(dir, name.c_str(), 0) == 0 || errno == ENOENT;
    // The type found above may be out of date by now; a folder swapped for a link since then fails
    // to open here, so the removal is not led elsewhere.
    const int folder = ::openat(dir, name.c_str(), kFolderFlags);
    if (folder < 0)
        return false;
    // fdopendir takes the descriptor over; closing the listing closes it.
    const std::unique_ptr<DIR, DirCloser> listing(::fdopendir(folder));
    if (!listing) {
        ::close(folder);
        return false;
    }
    bool removed = true;
    while (const dirent* entry = ::readdir(listing.get())) {
        const std::string child = entry->d_name;
        if (child != "." && child != ".." && !RemoveTreeAt(folder, child))
            removed = false;
    }
    // Removing a folder that still holds something would only report that it is not empty, so when
    // a child failed the errno left by the loop is put back for the caller.
    const int error = errno;
    if (::unlinkat(dir, name.c_str(), AT_REMOVEDIR) == 0)
        return true;
    if (!removed)
        errno = error;
    return false;
}

bool StagingRoot::Open(const StagingPlace& place)
{
    return OpenParent(place) && OpenStaging();
}

bool StagingRoot::OpenParent(const StagingPlace& place)
{
    Close();
    // Without a base the folder that holds the staging folder serves as one; the loop below then
    // has no steps to take.
    const std::string base = place.base.empty() ? ParentOf(place.folder) : place.base;
    const std::vector<std::string> names = NamesBelow(base, place.folder);
    if (names.empty()) {
        m_why = "the staging folder " + place.folder + " does not lie below " + base;
        return false;
    }
    if (!OpenBase(base)) {
        m_folder = FileDescriptor();
        return false;
    }
    std::string path = base;
    // Stops one name short: with the names a, b and UpdateData it steps into a and b, and
    // UpdateData is left for OpenStaging.
    for (std::size_t i = 0; i + 1 < names.size(); ++i) {
        path += names[i] + "/";
        if (!StepDown(names[i], path)) {
            m_folder = FileDescriptor();
            m_parent = FileDescriptor();
            return false;
        }
    }
    // The folder reached holds the staging folder: the lock's.
    m_parent = std::move(m_folder);
    m_last = names.back();
    m_lastPath = path + m_last + "/";
    m_lockName = m_last + ".lock";
    return true;
}

bool StagingRoot::OpenStaging()
{
    if (m_last.empty() || !m_parent.IsOpen())
        return false;
    // StepDown moves m_folder into m_parent, so the walk resumes from a duplicate. Parent() then
    // still leads to the same folder, and a failed step leaves m_parent untouched.
    m_folder = FileDescriptor(::fcntl(m_parent.Get(), F_DUPFD_CLOEXEC, 0)); // no child takes it along
    if (!m_folder.IsOpen() || !StepDown(m_last, m_lastPath)) {
        m_folder = FileDescriptor();
        return false;
    }
    // IsOpen() answers true only once this is empty. After a failure above the name stays, so the
    // last step can be tried again.
    m_last.clear();
    return true;
}

void StagingRoot::Close()
{
    m_folder = FileDescriptor();
    m_parent = FileDescriptor();
    m_last.clear();
    m_lastPath.clear();
    m_lockName.clear();
    m_why.clear();
}

// The base is the user's own (their home's cache folder, or the program's
// folder that the choice found private): it is taken as it is named, and
// must be this user's or root's with no one else able to write it (a sticky
// folder such as /tmp aside, whose entries are each their owner's).
bool StagingRoot::OpenBase(const std::string& base)
{
    std::string path = base;
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    m_folder = FileDescriptor(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!m_folder.IsOpen() && errno == ENOENT) {
        // A new home has no cache folder yet; the user's own (XDG) way to
        // make it: private, with whatever folders lead to it.
        std::error_code ignored;
        // The answer is true only when the folder was newly made, so one that appeared in the
        // meantime keeps its mode.
        if (std::filesystem::create_directories(path, ignored))
            ::chmod(path.c_str(), 0700);
        m_folder = FileDescriptor(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    }
    struct stat info {};
    if (!m_folder.IsOpen() || ::fstat(m_folder.Get(), &info) != 0) {
        m_why = "the folder " + base + " cannot be opened (" + std::strerror(errno) + ")";
        return false;
    }
    if (info.st_uid != ::geteuid() && info.st_uid != 0) {
        m_why = "the folder " + base + " belongs to another account (uid " + std::to_string(info.st_uid) + ")";
        return false;
    }
    // Mode 1777 passes because of its sticky bit, while 0775 is refused.
    if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0 && (info.st_mode & S_ISVTX) == 0) {
        m_why = "the folder " + base + " can be written by other accounts (mode " + ModeText(info.st_mode) + ")";
        return false;
    }
    return true;
}

// Moves the walk one folder down, from m_folder into name. The descriptors shift only after the
// last check, so a refusal leaves both as they were; path serves only the messages.
bool StagingRoot::StepDown(const std::string& name, const std::string& path)
{
    const int above = m_folder.Get();
    int fd = ::openat(above, name.c_str(), kFolderFlags);
    // EEXIST means that someone else made the entry between the two calls; it is opened like one
    // found at first and must pass the same checks.
    if (fd < 0 && errno == ENOENT && (::mkdirat(above, name.c_str(), 0700) == 0 || errno == EEXIST))
        fd = ::openat(above, name.c_str(), kFolderFlags);
    if (fd < 0) {
        // Saved because fstatat may overwrite errno; the look that follows only chooses the
        // message.
        const int error = errno;
        struct stat entry {};
        if (::fstatat(above, name.c_str(), &entry, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(entry.st_mode))
            m_why = "the folder " + path + " is a link";
        else
            m_why = "the folder " + path + " cannot be opened (" + std::strerror(error) + ")";
        return false;
    }
    FileDescriptor folder(fd);
    struct stat info {};
    // Examines the opened descriptor, not the name, so the folder checked is the very one the walk
    // goes on with.
    if (::fstat(folder.Get(), &info) != 0) {
        m_why = "the folder " + path + " cannot be examined (" + std::strerror(errno) + ")";
        return false;
    }
    // Stricter than for the base: root's folders are refused here, and a sticky bit does not
    // excuse write access for others below.
    if (info.st_uid != ::geteuid()) {
        m_why = "the folder " + path + " belongs to another account (uid " + std::to_string(info.st_uid) + ")";
        return false;
    }
    if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        m_why = "the folder " + path + " can be written by other accounts (mode " + ModeText(info.st_mode) + ")";
        return false;
    }
    m_parent = std::move(m_folder);
    m_folder = std::move(folder);
    return true;
}

bool StagingRoot::MakeEmptyFolder(const std::string& name, std::string& why) const
{
    if (!IsOpen()) {
        why = std::strerror(EBADF);
        return false;
    }
    // A missing name counts as removed, so a first use goes straight on to mkdirat. As mkdirat
    // fails on an existing entry, success means that the folder is new.
    if (!RemoveTreeAt(Get(), name) || ::mkdirat(Get(), name.c_str(), 0755) != 0) {
        why = std::strerror(errno);
        return false;
    }
    return true;
}

bool StagingRoot::EnsureFolder(const std::string& name) const
{
    if (!IsOpen())
        return false;
    struct stat info {};
    if (::fstatat(Get(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0) {
        // A folder that is already this user's keeps its contents, unlike in MakeEmptyFolder;
        // whatever else has the name is removed.
        if (S_ISDIR(info.st_mode) && info.st_uid == ::geteuid())
            return true;
        if (!RemoveTreeAt(Get(), name))
            return false;
    }
    return ::mkdirat(Get(), name.c_str(), 0755) == 0 || errno == EEXIST;
}

bool StagingRoot::RemoveTree(const std::string& name) const
{
    // A name that does not exist gives true, a root that is not open gives false.
    return IsOpen() && RemoveTreeAt(Get(), name);
}
