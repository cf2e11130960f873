#include "net/DownloadAddresses.h"

#include <gtest/gtest.h>

TEST(DownloadAddresses, TheDefaultHostIsTheBuildSetting)
{
    EXPECT_EQ(DefaultDownloadHost(), FENROW_DOWNLOAD_HOST);
}
