#include "helper/MountOptions.h"

#include <gtest/gtest.h>

#include <sys/mount.h>

namespace {

MountEntry Entry(const std::string& fsType, const std::string& vfsOptions, const std::string& fsOptions)
{
    MountEntry entry;
    entry.target = "/media/user/OLDLABEL";
    entry.source = "/dev/sdb1";
    entry.fsType = fsType;
    entry.vfsOptions = vfsOptions;
    entry.fsOptions = fsOptions;
    return entry;
}

} // namespace

TEST(KernelRemountOptions, TheFileSystemOptionsItHadLessRwAndBookkeeping)
{
    struct Case {
        const char* fsOptions;
        const char* data;
    } cases[] = {
        // As udisks mounts a card for a user.
        {"rw,uid=1000,gid=1000,fmask=0022,dmask=0022,codepage=437,iocharset=utf8,shortname=mixed,showexec,utf8,"
         "flush,errors=remount-ro",
         "uid=1000,gid=1000,fmask=0022,dmask=0022,codepage=437,iocharset=utf8,shortname=mixed,showexec,utf8,flush,"
         "errors=remount-ro"},
        {"rw,umask=0077,shortname=lower", "umask=0077,shortname=lower"},
        {"ro,uid=0", "uid=0"},
        {"rw", ""},
        {"", ""},
        // Userspace entries no driver takes (an fstab or utab line).
        {"rw,uid=1000,uhelper=udisks2,x-gvfs-show,x-mount.mkdir=0700,user,comment=x", "uid=1000"},
        {"rw,flush,flush", "flush"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(KernelMountData(c.fsOptions), c.data) << c.fsOptions;
}

TEST(KernelRemountOptions, PerMountFlags)
{
    struct Case {
        const char* vfsOptions;
        unsigned long flags;
    } cases[] = {
        {"rw,nosuid,nodev,relatime", MS_NOSUID | MS_NODEV | MS_RELATIME},
        {"ro,noexec,noatime", MS_RDONLY | MS_NOEXEC | MS_NOATIME},
        {"rw,sync,dirsync,nodiratime,lazytime", MS_SYNCHRONOUS | MS_DIRSYNC | MS_NODIRATIME | MS_LAZYTIME},
        {"rw,strictatime", MS_STRICTATIME},
        {"rw,unknown=1", 0},
        {"", 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(KernelMountFlags(c.vfsOptions), c.flags) << c.vfsOptions;
}

TEST(FuseRemountOptions, WhoMayUseTheCardFromTheTableAndTheDriver)
{
    struct Case {
        const char* fsType;
        const char* vfsOptions;
        const char* fsOptions;
        std::vector<std::string> driver;
        const char* options;
    } cases[] = {
        // Mounted by root for a user: the table shows allow_other only, the
        // driver's command line the owner and the mask.
        {"fuse.fusefat",
         "rw,nosuid,nodev,relatime",
         "rw,user_id=0,group_id=0,allow_other",
         {"rw+", "fsname=/dev/sdb1", "subtype=fusefat", "allow_other", "uid=1000", "gid=1000", "umask=022"},
         "rw+,fsname=/dev/loop7,subtype=fusefat,allow_other,uid=1000,gid=1000,umask=022"},
        // Mounted for root only: nothing to carry.
        {"fuse.fusefat",
         "rw,nosuid,nodev,relatime",
         "rw,user_id=0,group_id=0",
         {"rw+", "fsname=/dev/sdb1"},
         "rw+,fsname=/dev/loop7,subtype=fusefat"},
        // The kernel's own FUSE options are set by the driver's library, never passed.
        {"fuse.fusefat",
         "rw,noexec,noatime",
         "rw,fd=3,rootmode=40000,user_id=0,group_id=0,max_read=131072,"
         "blksize=4096,default_permissions",
         {},
         "rw+,fsname=/dev/loop7,subtype=fusefat,noexec,noatime,default_permissions"},
        // Values that are not plain numbers, and options that change what is
        // served, are dropped: the driver's command line is not ours.
        {"fuse.fusefat",
         "rw",
         "rw",
         {"uid=1000,evil", "gid=", "umask=0x22", "modules=subdir", "subdir=/etc", "allow_root", "uid=7"},
         "rw+,fsname=/dev/loop7,subtype=fusefat,allow_root,uid=7"},
        // A plain fuse type has no subtype; a strange one is not passed on.
        {"fuse", "rw", "rw,allow_other", {}, "rw+,fsname=/dev/loop7,allow_other"},
        {"fuse.fat,x", "rw", "rw", {}, "rw+,fsname=/dev/loop7"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(FuseMountOptions(Entry(c.fsType, c.vfsOptions, c.fsOptions), "/dev/loop7", c.driver), c.options)
            << c.fsType << " " << c.fsOptions;
    }
}

TEST(FuseRemountOptions, TheDriverCommandLineGivesItsDashOOptions)
{
    using Args = std::vector<std::string>;
    struct Case {
        Args argv;
        Args options;
    } cases[] = {
        {{"fusefat", "-o", "rw+,uid=1000,gid=1000", "/dev/loop0", "/mnt/card"}, {"rw+", "uid=1000", "gid=1000"}},
        {{"/usr/bin/fusefat", "/dev/loop0", "/mnt/card", "-oallow_other", "-o", "umask=022"},
         {"allow_other", "umask=022"}},
        {{"fusefat", "/dev/loop0", "/mnt/card"}, {}},
        {{"fusefat", "-o"}, {}},
        {{}, {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(DriverOptions(c.argv), c.options);
}
