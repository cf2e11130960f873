#pragma once
// Timing helpers for the benchmark programs.
#include <chrono>
#include <cstdio>
#include <functional>
#include <sys/resource.h>

// Seconds taken by the best of `runs` calls of the action.
inline double BestSeconds(int runs, const std::function<void()>& action)
{
    double best = 1e30;
    for (int i = 0; i < runs; ++i) {
        auto start = std::chrono::steady_clock::now();
        action();
        std::chrono::duration<double> taken = std::chrono::steady_clock::now() - start;
        if (taken.count() < best)
            best = taken.count();
    }
    return best;
}

inline void PrintComparison(const char* ours, const char* theirs, double bytes, double ourSeconds, double theirSeconds,
                            double target = 0.9)
{
    const double mib = bytes / (1024.0 * 1024.0);
    std::printf("%-14s %8.1f MiB/s (%.3f s)\n", ours, mib / ourSeconds, ourSeconds);
    std::printf("%-14s %8.1f MiB/s (%.3f s)\n", theirs, mib / theirSeconds, theirSeconds);
    std::printf("ratio          %8.3f (target at least %.1f)\n", theirSeconds / ourSeconds, target);
}

// The most memory this process held at once (children not counted).
inline void PrintPeakMemory()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    std::printf("peak resident memory %8.1f MiB\n", static_cast<double>(usage.ru_maxrss) / 1024.0);
}
