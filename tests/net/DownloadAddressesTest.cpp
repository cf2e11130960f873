/*
 * Checks that the addresses built for a host keep its port and the server's paths, and that the
 * default host comes from the build.
 */
#include "net/DownloadAddresses.h"

#include <gtest/gtest.h>

TEST(DownloadAddresses, FollowTheHostAndTheServersPaths)
{
    const DownloadAddresses addresses = DownloadAddresses::ForHost("mirror.example:9000");
    EXPECT_EQ(addresses.uldb, "http://mirror.example:9000/ftp/SCDB/TW_ULDB.bin");
    // This one alone uses https; the other three are plain http on the same host and port.
    EXPECT_EQ(addresses.uldbNv, "https://mirror.example:9000/ftp/SCDB/TW_ULDB_NV.bin");
    EXPECT_EQ(addresses.firmware, "http://mirror.example:9000/ftp/Fw/KRM51app.bin");
    EXPECT_EQ(addresses.archive, "http://mirror.example:9000/ftp/Ro_RES/RO_RES.rar");
}

TEST(DownloadAddresses, TheDefaultHostIsTheBuildSetting)
{
    EXPECT_EQ(DefaultDownloadHost(), FENROW_DOWNLOAD_HOST);
    EXPECT_EQ(DownloadAddresses::ForHost(DefaultDownloadHost()).uldb,
              std::string("http://") + FENROW_DOWNLOAD_HOST + "/ftp/SCDB/TW_ULDB.bin");
}
