/*
 * Errors that glibc has no name for come out as their number, such as "errno 9999".
 */
#include "platform/ErrorName.h"

#include <cstring>

std::string ErrorName(int error)
{
    const char* name = ::strerrorname_np(error);
    return name != nullptr ? name : "errno " + std::to_string(error);
}
