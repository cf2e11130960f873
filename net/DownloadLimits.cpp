#include "net/DownloadLimits.h"

#include "platform/EnvironmentNumber.h"

namespace {

// A shorter stall limit in seconds, when set (tests wait less).
constexpr const char* kStallTimeoutVariable = "FENROW_STALL_SECONDS";
constexpr const char* kCeilingVariable = "FENROW_DOWNLOAD_CEILING";

// A positive value of variable no greater than largest; largest otherwise.
long long LowerLimit(const char* variable, long long largest)
{
    return EnvironmentNumber(variable, 1, largest).value_or(largest);
}

} // namespace

long long DownloadCeiling()
{
    return LowerLimit(kCeilingVariable, kLargestDownload);
}

long DownloadStallSeconds()
{
    return static_cast<long>(LowerLimit(kStallTimeoutVariable, kDownloadStallSeconds));
}
