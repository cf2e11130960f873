// The run's card as the one judge of a failure met on it: which fault the
// failed call's errno makes, when the card has gone instead, and a card
// mounted for another user, which refuses that user without having gone.
#include "support/AsNobody.h"
#include "support/ScratchVolume.h"
#include "support/TempDir.h"

#include "device/CardSession.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

// How a failure reads in a test's message.
inline std::ostream& operator<<(std::ostream& out, const CardFailure& failure)
{
    return out << "fault " << static_cast<int>(failure.fault) << ", errno " << failure.error;
}

// A card that stays (a plain folder here: no disk of its own that could
// still be going, so no settle): the errno says what the card did, and
// only a file this run wrote and flushed can have lost its data.
TEST(CardSession, AFailureOnACardThatStaysIsTheFaultItsErrnoNames)
{
    TempDir card;
    CardSession session;
    session.Open(CDriveSource(), card.Path());
    const std::string file = card / "SCDB/TW_ULDB.bin";
    const std::string other = card / "UpdateDB.exe";
    session.NoteWritten(file);
    session.NoteFlushed();
    struct Case {
        const char* what;
        int error;
        std::string path;
        CardFailure expected;
    } cases[] = {
        {"refused to this user", EACCES, file, {CardFault::AccessRefused, EACCES}},
        {"read-only", EROFS, file, {CardFault::ReadOnly, EROFS}},
        {"a bad block", EIO, file, {CardFault::MediumError, EIO}},
        // A read that says EBADMSG is the medium's error, not data lost.
        {"a read that said EBADMSG", EBADMSG, file, {CardFault::MediumError, EBADMSG}},
        {"full", ENOSPC, file, {CardFault::None, ENOSPC}},
        // Not what a mount for another user says.
        {"not permitted", EPERM, file, {CardFault::None, EPERM}},
        {"other bytes, written and flushed by this run", 0, file, {CardFault::LostData, 0}},
        {"other bytes, not written by this run", 0, other, {CardFault::None, 0}},
        {"off the card", EACCES, "/elsewhere/UpdateData/TW_ULDB.bin", {CardFault::None, EACCES}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(session.Judge(c.error, c.path), c.expected) << c.what;

    // Written, but the flush never succeeded: nothing to say the card lost it.
    session.ForgetWritten();
    session.NoteWritten(file);
    EXPECT_EQ(session.Judge(0, file), (CardFailure{CardFault::None, 0}));

    EXPECT_EQ(session.FaultLine({CardFault::LostData, 0}, "checking " + file, file),
              "device lost data it had accepted:" + card.Path() + " (" + file +
                  " reads back otherwise than it was written and flushed: a failing or counterfeit card)");
    EXPECT_EQ(session.FaultLine({CardFault::MediumError, EIO}, "copying " + file, file), "");
}

// Whatever the failed call said once the card has gone (its mount point
// folder gone here), the card was removed; the errno stays beside it.
TEST(CardSession, AFailureAfterTheCardWentIsTheCardRemovedWithItsErrnoBeside)
{
    TempDir parent;
    const std::string root = parent / "card/";
    ASSERT_EQ(::mkdir(root.c_str(), 0755), 0);
    CardSession session;
    session.Open(CDriveSource(), root);
    ASSERT_TRUE(session.StillThere());
    ASSERT_EQ(::rename(root.c_str(), (parent / "elsewhere").c_str()), 0);

    EXPECT_FALSE(session.StillThere());
    EXPECT_TRUE(session.HasGone(false));
    for (int error : {EIO, EACCES, EBADMSG, 0})
        EXPECT_EQ(session.Judge(error, root + "KRM51app.bin"), (CardFailure{CardFault::Removed, error})) << error;
    EXPECT_EQ(session.FaultLine({CardFault::Removed, EIO}, "copying " + root + "KRM51app.bin", root + "KRM51app.bin"),
              "device was removed:" + root + " (copying " + root + "KRM51app.bin: EIO)");
    EXPECT_EQ(session.FaultLine({CardFault::Removed, 0}, "checking the card", root),
              "device was removed:" + root + " (checking the card)");

    session.Close();
    EXPECT_FALSE(session.IsOpen());
    EXPECT_TRUE(session.Root().empty());
}

// fusefat mounted by root without allow_other: another user's stat of its
// root is refused (EACCES) while its statvfs answers. The card is there,
// and refuses that user: told before anything is done with it, and a
// refused call later is a refusal, never a pulled card.
TEST(CardSession, AFuseCardMountedForRootAloneRefusesAnotherUserWithoutHavingGone)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to mount the card and to become another user";
    ScratchVolume card(ScratchVolume::Kind::Fat32, 40 * 1024);
    if (!card.Unavailable().empty())
        GTEST_SKIP() << card.Unavailable();
    // The way to the mount point is open to everyone: only the mount refuses.
    const fs::path mountPoint = fs::path(card.Root()).parent_path();
    fs::permissions(mountPoint.parent_path(), fs::perms::others_read | fs::perms::others_exec, fs::perm_options::add);

    CardSession asRoot;
    asRoot.Open(CDriveSource(), card.Root());
    EXPECT_EQ(asRoot.AccessRefusal(true), "");

    const std::string root = card.Root();
    const int status = AsNobody([&root] {
        struct stat info {};
        if (::stat(root.c_str(), &info) == 0 || errno != EACCES)
            return 10; // not the mount this test is about
        CardSession session;
        session.Open(CDriveSource(), root);
        if (session.AccessRefusal(false).find("stat EACCES") == std::string::npos)
            return 1;
        if (!session.StillThere() || session.HasGone(true))
            return 2;
        if (session.Judge(EACCES, root + "SCDB") != CardFailure{CardFault::AccessRefused, EACCES})
            return 3;
        if (session.FaultLine({CardFault::AccessRefused, EACCES}, "copying " + root + "SCDB", root + "SCDB") !=
            "device refused access:" + root + " (copying " + root + "SCDB: EACCES): mounted for another user")
            return 4;
        return 0;
    });
    EXPECT_EQ(status, 0);
}
