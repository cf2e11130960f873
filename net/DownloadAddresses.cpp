/*
 * Hands out the host name compiled in through FENROW_DOWNLOAD_HOST.
 */
#include "net/DownloadAddresses.h"

std::string DefaultDownloadHost()
{
    return FENROW_DOWNLOAD_HOST;
}
