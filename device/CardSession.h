#pragma once
// The card of one run, from the detection that finds it to the check after
// the copy: which card it is (its device number, its disk's sequence number,
// its node), where it is mounted, whether it is still there, and what this
// run wrote on it. It is the one judge of a failure met on the card: whether
// the card is to blame (it has gone, lost data it had accepted, refuses this
// user, refuses writes, failed on its medium), told as a CardFault with the
// errno of the failed call beside it.
#include "blockdev/DriveSource.h"
#include "device/CardFault.h"
#include "device/CardIdentity.h"
#include "device/CardPresence.h"

#include <optional>
#include <string>
#include <vector>

class CardSession {
public:
    // The detection found the card mounted at root: who it is and what
    // stands there are noted now, and nothing is written on it yet.
    void Open(const CDriveSource& source, const std::string& root);
    // No card: the run has found none (yet).
    void Close();
    bool IsOpen() const { return m_open; }

    // The mount root, ending with '/'.
    const std::string& Root() const { return m_root; }
    // The block device under the root; nullopt where it stands on none (a
    // plain folder, a user's FUSE mount).
    const std::optional<CardIdentity>& Identity() const { return m_identity; }
    // The device node the mount stands on ("/dev/sdb1"); empty where it
    // names none that can be trusted (CDriveSource::DeviceNodeOf).
    const std::string& Node() const { return m_node; }

    // The format mounted the card again at root (where it was or elsewhere):
    // what stands there now is the card.
    void MoveTo(const std::string& root);

    // Why this user may not use the card (read it, and with writes also
    // write on it), in ASCII for the log; empty when they may. A FUSE mount
    // made for another user without allow_other refuses stat at its root
    // while statvfs answers: the detection tells it before any download.
    std::string AccessRefusal(bool writes) const;

    // The device number of the card's file system as noted (st_dev at its
    // root): a folder on another one is not on the card.
    dev_t FileSystemId() const { return m_presence.DeviceId(); }
    // The card as noted is still there (a look, no wait).
    bool StillThere() const;
    // The card has gone. beforeBlamingIt: the failure is about to be told
    // as the card's own (a read or write error, data it lost, files it
    // damaged); a card being pulled fails its reads and writes for a moment
    // while it still shows, so it first gets that moment to go.
    bool HasGone(bool beforeBlamingIt) const;

    // The path lies on the card.
    bool Holds(const std::string& path) const;
    // What a failure met at path says: error is the failed call's errno, 0
    // when none failed and the data read back was not what was written.
    // Off the card it is nobody's fault but the error's.
    CardFailure Judge(int error, const std::string& path) const;
    // The line for the log when the failure at path is one of the card's
    // own faults that its errno does not tell (gone, refused, lost data),
    // met while doing ("copying PATH", "checking the card"); empty
    // otherwise.
    std::string FaultLine(const CardFailure& failure, const std::string& doing, const std::string& path) const;

    // What this run wrote on the card, in order.
    void NoteWritten(const std::string& path);
    const std::vector<std::string>& Written() const { return m_written; }
    // Everything written so far is on the card's medium (the copy's flush).
    void NoteFlushed() { m_flushed = true; }
    bool Flushed() const { return m_flushed; }
    // A new copy starts: nothing of the card is this run's any more.
    void ForgetWritten();
    // This run wrote the file at path and flushed it to the medium.
    bool WroteAndFlushed(const std::string& path) const;

private:
    bool m_open = false;
    CDriveSource m_source;
    std::string m_root;
    std::optional<CardIdentity> m_identity;
    std::string m_node;
    CardPresence m_presence;
    std::vector<std::string> m_written;
    bool m_flushed = false;
};
