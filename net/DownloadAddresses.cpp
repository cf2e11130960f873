/*
 * Puts the host in front of four fixed paths; the initializer relies on the struct's field order,
 * uldb first.
 */
#include "net/DownloadAddresses.h"

DownloadAddresses DownloadAddresses::ForHost(const std::string& host)
{
    return {
        "http://" + host + "/ftp/SCDB/TW_ULDB.bin",
        "https://" + host + "/ftp/SCDB/TW_ULDB_NV.bin",
        "http://" + host + "/ftp/Fw/KRM51app.bin",
        "http://" + host + "/ftp/Ro_RES/RO_RES.rar",
    };
}

std::string DefaultDownloadHost()
{
    return FENROW_DOWNLOAD_HOST;
}
