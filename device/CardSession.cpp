#include "device/CardSession.h"

#include "platform/ErrorName.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// What a file system says to a user it is not mounted for (EPERM is no
// such word: an immutable folder, an attribute FAT cannot keep, a full
// fusefat card).
bool IsRefusal(int error)
{
    return error == EACCES;
}

// The errno of a failed call on a card that is still there, as the card's
// fault: what the card did, where the errno tells it.
CardFault FaultOfError(int error)
{
    switch (error) {
    case EACCES:
        return CardFault::AccessRefused;
    case EROFS:
        return CardFault::ReadOnly;
    case EIO:
    case ENXIO:
    case ENODEV:
    case ENOMEDIUM:
    case EBADMSG:
    case EUCLEAN:
        return CardFault::MediumError;
    default:
        return CardFault::None;
    }
}

std::string WithError(const std::string& doing, int error)
{
    return error != 0 ? doing + ": " + ErrorName(error) : doing;
}

} // namespace

void CardSession::Open(const CDriveSource& source, const std::string& root)
{
    m_open = true;
    m_source = source;
    m_root = root;
    m_identity = CardIdentity::OfRoot(source, root);
    const auto mount = source.FindMount(root);
    m_node = mount ? CDriveSource::DeviceNodeOf(*mount) : std::string();
    m_presence.Note(source, root);
    ForgetWritten();
}

void CardSession::Close()
{
    *this = CardSession();
}

void CardSession::MoveTo(const std::string& root)
{
    m_root = root;
    m_presence.Note(m_source, root);
}

std::string CardSession::AccessRefusal(bool writes) const
{
    struct stat info {};
    if (::stat(m_root.c_str(), &info) != 0 && IsRefusal(errno))
        return "stat " + ErrorName(errno) + ": mounted for another user";
    const int wanted = R_OK | X_OK | (writes ? W_OK : 0);
    if (::faccessat(AT_FDCWD, m_root.c_str(), wanted, AT_EACCESS) != 0 && IsRefusal(errno))
        return std::string(writes ? "no write access " : "no read access ") + ErrorName(errno) +
               ": mounted for another user";
    return {};
}

bool CardSession::StillThere() const
{
    return m_presence.StillThere();
}

bool CardSession::HasGone(bool beforeBlamingIt) const
{
    return beforeBlamingIt ? m_presence.GoneAfterSettle() : !m_presence.StillThere();
}

bool CardSession::Holds(const std::string& path) const
{
    return !m_root.empty() && path.compare(0, m_root.size(), m_root) == 0;
}

CardFailure CardSession::Judge(int error, const std::string& path) const
{
    if (!Holds(path))
        return {CardFault::None, error};
    // A refusal is no sign of a card on its way out: it pays no settle.
    if (IsRefusal(error))
        return {HasGone(false) ? CardFault::Removed : CardFault::AccessRefused, error};
    if (HasGone(true))
        return {CardFault::Removed, error};
    if (error != 0)
        return {FaultOfError(error), error};
    // Nothing failed, yet the data is not what this run wrote and flushed:
    // the card lost it (a failing card, or one that claims more than it
    // holds and writes past its end over its start).
    return {WroteAndFlushed(path) ? CardFault::LostData : CardFault::None, 0};
}

std::string CardSession::FaultLine(const CardFailure& failure, const std::string& doing, const std::string& path) const
{
    switch (failure.fault) {
    case CardFault::Removed:
        return "device was removed:" + m_root + " (" + WithError(doing, failure.error) + ")";
    case CardFault::AccessRefused:
        return "device refused access:" + m_root + " (" + WithError(doing, failure.error) +
               "): mounted for another user";
    case CardFault::LostData:
        return "device lost data it had accepted:" + m_root + " (" + path +
               " reads back otherwise than it was written and flushed: a failing or counterfeit card)";
    default:
        return {};
    }
}

void CardSession::NoteWritten(const std::string& path)
{
    m_written.push_back(path);
}

void CardSession::ForgetWritten()
{
    m_written.clear();
    m_flushed = false;
}

bool CardSession::WroteAndFlushed(const std::string& path) const
{
    return m_flushed && std::find(m_written.begin(), m_written.end(), path) != m_written.end();
}
