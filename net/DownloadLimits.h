#pragma once
// How much a download may take: of the disk, and of the user's patience with
// a line that hardly moves.

// The largest file a download may bring, in bytes: 4 GiB less a byte, FAT32's
// largest file, since every download goes onto the card's FAT32 (the largest
// real one, the resource archive, is some tens of MiB). A server, or anyone
// on a plain-HTTP path, that streams without end would otherwise fill the
// disk. FENROW_DOWNLOAD_CEILING may set a lower one (tests wait less); it is
// read when a run's request is made, and handed to every download of it.
inline constexpr long long kLargestDownload = 4LL * 1024 * 1024 * 1024 - 1;
long long DownloadCeiling();

// How long a transfer may move less than 1 KiB a second on average before it
// fails as stalled, in seconds: 60, or the shorter FENROW_STALL_SECONDS
// (tests wait less). A server that trickles a byte now and then would
// otherwise hold the run for days; the slowest real line still moves several
// KiB a second.
inline constexpr long kDownloadStallSeconds = 60;
long DownloadStallSeconds();

// The average, in bytes a second, under which a transfer counts as stalled.
inline constexpr long kStallBytesPerSecond = 1024;
// How long a connection (and its TLS handshake) may take, in milliseconds.
inline constexpr long kConnectTimeoutMs = 2000;
