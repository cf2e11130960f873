// The staging folder a run opens: links planted at each folder on the way
// down from the user's cache folder, and at each name the run makes or
// removes below it, are refused or replaced, never followed.
#include "files/StagingRoot.h"
#include "files/UpdateLock.h"
#include "platform/StagingFolder.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <map>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// Must differ from the account that runs the tests. Only root can give a folder away to it, so the
// cases that use it are marked needsRoot.
constexpr uid_t kOtherAccount = 65534;

// A cache folder (the walk's base) and a folder outside it, holding a file,
// where every planted link leads.
class StagingRootTest : public ::testing::Test {
protected:
    // Fenrow() is left unmade on purpose: the walk has to make it, or a case plants something in
    // its place.
    void SetUp() override
    {
        fs::create_directories(Outside());
        WriteTextFile(Outside() + "keep.txt", "not the run's");
        fs::create_directories(Cache());
    }

    // The folder paths end in '/', so names are appended to them directly; LinkTo strips the slash
    // again where a link has to take the folder's name.
    std::string Outside() const { return m_dir / "outside/"; }
    std::string Cache() const { return m_dir / "cache/"; }
    std::string Fenrow() const { return Cache() + "fenrow/"; }
    std::string Staging() const { return Fenrow() + "UpdateData/"; }
    StagingPlace Place() const { return {Staging(), "the test's cache folder", Cache()}; }

    // What the folder outside holds, file by file.
    std::map<std::string, std::string> OutsideNow() const
    {
        // The iterator lists a link to a folder without walking into it. Folders get an entry too,
        // so even an empty one made out here shows up.
        std::map<std::string, std::string> files;
        for (const auto& entry : fs::recursive_directory_iterator(Outside()))
            files[fs::relative(entry.path(), Outside()).string()] =
                entry.is_regular_file() ? ReadTextFile(entry.path()) : "(folder)";
        return files;
    }
    void ExpectOutsideUntouched() const
    {
        // The whole map is compared, so a file added, removed or rewritten outside each fails the
        // test.
        EXPECT_EQ(OutsideNow(), (std::map<std::string, std::string>{{"keep.txt", "not the run's"}}));
    }

    TempDir m_dir;
};

// Plants a link at a path that may end in '/', as the folder helpers give it: "cache/fenrow/"
// becomes "cache/fenrow", since a link cannot be made at a name with a trailing slash. The path
// must hold more than slashes.
void LinkTo(const std::string& target, const std::string& link)
{
    std::string path = link;
    while (path.back() == '/')
        path.pop_back();
    fs::create_symlink(target, path);
}

} // namespace

TEST_F(StagingRootTest, TheWalkMakesEachMissingFolderPrivateAndOpensTheLast)
{
    StagingRoot root;
    ASSERT_TRUE(root.Open(Place())) << root.Why();
    for (const std::string& folder : {Fenrow(), Staging()}) {
        struct stat info {};
        ASSERT_EQ(::lstat(folder.c_str(), &info), 0) << folder;
        EXPECT_TRUE(S_ISDIR(info.st_mode)) << folder;
        // The mask takes in the set-id and sticky bits as well, so the mode must be exactly 0700.
        EXPECT_EQ(info.st_mode & 07777, 0700u) << folder;
    }
    EXPECT_TRUE(fs::equivalent(root.Path(), Staging()));
    EXPECT_EQ(root.LockName(), "UpdateData.lock");
    // mkfs.fat, a FUSE driver or pkexec started during the run take neither along.
    EXPECT_NE(::fcntl(root.Get(), F_GETFD) & FD_CLOEXEC, 0);
    EXPECT_NE(::fcntl(root.Parent(), F_GETFD) & FD_CLOEXEC, 0);
    // The names above the opened folder play no part any more: renamed and
    // replaced by a link elsewhere, the run still writes into its own.
    fs::rename(Fenrow(), Cache() + "moved");
    // The rename has to come first, as it frees the name that the link then takes.
    LinkTo(Outside(), Fenrow());
    WriteTextFile(root.Path() + "TW_ULDB.bin", "staged");
    EXPECT_EQ(ReadTextFile(Cache() + "moved/UpdateData/TW_ULDB.bin"), "staged");
    ExpectOutsideUntouched();
}

TEST_F(StagingRootTest, AFolderOnTheWayThatIsALinkOrNotPrivateIsRefused)
{
    // Without root the chown cases are skipped and the others still run.
    const bool root = ::geteuid() == 0;
    struct Case {
        const char* what;
        std::function<void()> plant;
        const char* why;
        bool needsRoot;
    };
    const Case cases[] = {
        {"fenrow/ a link", [&] { LinkTo(Outside(), Fenrow()); }, "is a link", false},
        {"UpdateData/ a link",
         [&] {
             fs::create_directory(Fenrow());
             LinkTo(Outside(), Staging());
         },
         "is a link", false},
        {"UpdateData/ a file",
         [&] {
             fs::create_directory(Fenrow());
             // The trailing '/' is cut off, because a plain file cannot be made at a name that
             // ends in one.
             WriteTextFile(Staging().substr(0, Staging().size() - 1), "x");
         },
         "cannot be opened", false},
        {"fenrow/ writable by others",
         [&] {
             fs::create_directory(Fenrow());
             // The mode is set after the folder is made, since the umask would cut down the mode
             // given at its making.
             fs::permissions(Fenrow(), fs::perms::all);
         },
         "can be written by other accounts (mode 0777)", false},
        {"UpdateData/ writable by its group",
         [&] {
             fs::create_directories(Staging());
             // 0700 and 0070 give 0770: write permission for the group alone is enough for a
             // refusal.
             fs::permissions(Staging(), fs::perms::owner_all | fs::perms::group_all);
         },
         "can be written by other accounts (mode 0770)", false},
        {"fenrow/ another account's",
         [&] {
             fs::create_directory(Fenrow());
             // A failed ASSERT leaves only this lambda; the loop below still goes on to open the
             // folder.
             ASSERT_EQ(::chown(Fenrow().c_str(), kOtherAccount, kOtherAccount), 0);
         },
         "belongs to another account", true},
        {"the cache folder another account's",
         [&] { ASSERT_EQ(::chown(Cache().c_str(), kOtherAccount, kOtherAccount), 0); }, "belongs to another account",
         true},
        {"the cache folder writable by others", [&] { fs::permissions(Cache(), fs::perms::all); },
         "can be written by other accounts", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.needsRoot && !root)
            continue;
        // The case before may have left a link, another owner or an open mode, even on the cache
        // folder itself, so it is made anew. remove_all deletes a link, not what it leads to.
        fs::remove_all(Cache());
        fs::create_directories(Cache());
        c.plant();
        StagingRoot staging;
        EXPECT_FALSE(staging.Open(Place()));
        EXPECT_FALSE(staging.IsOpen());
        // The expected text only has to occur somewhere in the reason.
        EXPECT_NE(staging.Why().find(c.why), std::string::npos) << staging.Why();
        ExpectOutsideUntouched();
    }
    // A sticky folder that everyone may write (/tmp) is a base like any other.
    fs::remove_all(Cache());
    fs::create_directories(Cache());
    // Mode 1777, where plain 0777 was refused above: the sticky bit keeps other accounts from
    // renaming or removing entries they do not own.
    fs::permissions(Cache(), fs::perms::all | fs::perms::sticky_bit);
    StagingRoot staging;
    EXPECT_TRUE(staging.Open(Place())) << staging.Why();
}

TEST_F(StagingRootTest, ALinkAtANameBelowIsRemovedNotFollowed)
{
    // One opened root serves all the cases. The links are planted after the walk, so it is the
    // calls below the root that have to deal with them.
    StagingRoot root;
    ASSERT_TRUE(root.Open(Place())) << root.Why();
    struct Case {
        const char* what;
        std::function<void()> plant;
        std::function<bool()> act;
        const char* madeFolder; // a real, empty folder of the run's afterwards; null: none
    };
    // Filled by the MakeEmptyFolder cases alone, and shown if an act fails.
    std::string why;
    const Case cases[] = {
        {"Unpacked a link to a folder", [&] { LinkTo(Outside(), Staging() + "Unpacked"); },
         [&] { return root.MakeEmptyFolder("Unpacked", why); }, "Unpacked"},
        {"Unpacked a link to a file", [&] { LinkTo(Outside() + "keep.txt", Staging() + "Unpacked"); },
         [&] { return root.MakeEmptyFolder("Unpacked", why); }, "Unpacked"},
        {"links deep in an earlier Unpacked",
         [&] {
             // Emptying the old tree has to delete both links as entries: going through "folder"
             // would empty the folder outside, and keep.txt would be lost.
             fs::create_directories(Staging() + "Unpacked/RO_RES/sub");
             LinkTo(Outside(), Staging() + "Unpacked/RO_RES/sub/folder");
             LinkTo(Outside() + "keep.txt", Staging() + "Unpacked/RO_RES/file");
         },
         [&] { return root.MakeEmptyFolder("Unpacked", why); }, "Unpacked"},
        {"the check's removal of Unpacked, a link", [&] { LinkTo(Outside(), Staging() + "Unpacked"); },
         [&] { return root.RemoveTree("Unpacked"); }, nullptr},
        {"SCDB a link", [&] { LinkTo(Outside(), Staging() + "SCDB"); }, [&] { return root.EnsureFolder("SCDB"); },
         "SCDB"},
        {"the lock a link to a file there", [&] { LinkTo(Outside() + "keep.txt", Fenrow() + "UpdateData.lock"); },
         [&] {
             CUpdateLock lock;
             return lock.TryLockAt(root.Parent(), root.LockName()) == CUpdateLock::Outcome::Unavailable;
         },
         nullptr},
        {"the lock a link to a file not there", [&] { LinkTo(Outside() + "made.lock", Fenrow() + "UpdateData.lock"); },
         [&] {
             // Opening this link with leave to create would make made.lock outside, which
             // ExpectOutsideUntouched would then find.
             CUpdateLock lock;
             return lock.TryLockAt(root.Parent(), root.LockName()) == CUpdateLock::Outcome::Unavailable;
         },
         nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        c.plant();
        EXPECT_TRUE(c.act()) << why;
        ExpectOutsideUntouched();
        if (c.madeFolder != nullptr) {
            const std::string made = Staging() + c.madeFolder;
            // This needs its own check because is_directory follows links: a link left in place
            // that leads to a folder would pass it.
            EXPECT_FALSE(fs::is_symlink(made));
            EXPECT_TRUE(fs::is_directory(made));
            EXPECT_TRUE(fs::is_empty(made));
        } else if (std::string(c.what).starts_with("the check")) {
            // symlink_status looks at the name itself, so a link left behind counts as existing
            // wherever it leads. The branch is picked by the start of the case's text, which must
            // stay "the check".
            EXPECT_FALSE(fs::exists(fs::symlink_status(Staging() + "Unpacked")));
        }
        // The next case plants its link at one of these names, which must be free by then.
        // Removing a name that is not there is no error.
        for (const char* name : {"Unpacked", "SCDB"})
            fs::remove_all(Staging() + name);
        fs::remove(Fenrow() + "UpdateData.lock");
    }
    // Without a link the lock is taken, in its own file beside the folder.
    CUpdateLock lock;
    EXPECT_EQ(lock.TryLockAt(root.Parent(), root.LockName()), CUpdateLock::Outcome::Taken);
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(Fenrow() + "UpdateData.lock")));
}

// The downloads open their folder by its path below the opened staging
// folder: a link at the last name is not followed, trailing '/' or not.
TEST_F(StagingRootTest, AFolderOpenedByItsPathBelowTheRootFollowsNoLinkAtItsName)
{
    StagingRoot root;
    ASSERT_TRUE(root.Open(Place())) << root.Why();
    LinkTo(Outside(), Staging() + "SCDB");
    // The slash matters: with one at the end, the system resolves a link even when told not to
    // follow the last name. The third spelling goes by the folder's ordinary path, not the opened
    // root's.
    for (const std::string& path : {root.Path() + "SCDB/", root.Path() + "SCDB", Staging() + "SCDB/"}) {
        SCOPED_TRACE(path);
        EXPECT_FALSE(StagingFolder(path).IsOpen());
        std::string name;
        // Two of the paths already end in '/', so this also tries "SCDB//TW_ULDB.bin" with a
        // doubled slash.
        EXPECT_FALSE(StagingFolder::OfFile(path + "/TW_ULDB.bin", name).IsOpen());
    }
    // The root's own path must still open, with its slash and without, so refusing links does not
    // shut out the staging folder itself.
    EXPECT_TRUE(StagingFolder(root.Path()).IsOpen());
    EXPECT_TRUE(StagingFolder(root.Path().substr(0, root.Path().size() - 1)).IsOpen());
    // A path through the opened root is turned back into the one under Staging(), and the link at
    // SCDB is not resolved on the way.
    EXPECT_EQ(ShownPath(root.Path() + "SCDB/TW_ULDB.bin"), Staging() + "SCDB/TW_ULDB.bin");
    ExpectOutsideUntouched();
}
