#include "platform/EnvironmentNumber.h"

#include <cstdlib>
#include <limits>
#include <string_view>

std::optional<long long> EnvironmentNumber(const char* name, long long smallest, long long largest)
{
    const char* text = std::getenv(name);
    if (text == nullptr || *text == '\0')
        return std::nullopt;
    // By hand rather than strtoll: it takes blanks, signs and wraps round.
    long long value = 0;
    for (const char digit : std::string_view(text)) {
        if (digit < '0' || digit > '9')
            return std::nullopt;
        if (value > (std::numeric_limits<long long>::max() - (digit - '0')) / 10)
            return std::nullopt;
        value = value * 10 + (digit - '0');
    }
    if (value < smallest || value > largest)
        return std::nullopt;
    return value;
}
