#pragma once
// A number that a FENROW_* variable puts in place of a built-in figure (tests
// and benchmarks wait less, download less). One rule for every such variable:
// decimal digits only, within the bounds; anything else is as if unset, so a
// typing slip never leaves a limit at zero, negative or unbounded.
#include <optional>

// The variable's value when it is decimal digits alone within [smallest,
// largest]; nothing when it is unset or anything else.
std::optional<long long> EnvironmentNumber(const char* name, long long smallest, long long largest);
