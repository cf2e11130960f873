// Drops the cache of the block device under the card at ROOT as the check
// does before it reads the card, printing the log lines: the tests run it as
// an unprivileged user.
#include "device/CardMedium.h"
#include "device/VolumeFormatter.h"

#include <cstdio>

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: card-cache-drop ROOT\n");
        return 2;
    }
    DropCardDeviceCache(
        CDriveSource(), argv[1], [](const char* line) { std::printf("%s\n", line); }, ElevationProgram());
    return 0;
}
