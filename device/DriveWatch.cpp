/*
 * Turns mount table events into a list of changes by comparing the removable roots kept from the
 * last look with a fresh read, which then becomes the next baseline.
 */
#include "device/DriveWatch.h"

#include <algorithm>

namespace {

bool Holds(const std::vector<std::string>& roots, const std::string& root)
{
    return std::find(roots.begin(), roots.end(), root) != roots.end();
}

} // namespace

// The monitor starts before the first look, so that no change falls between.
CDriveWatch::CDriveWatch(const CDriveSource& source)
    : m_source(source), m_monitor(source.MountTablePath()), m_roots(m_source.RemovableRoots())
{
}

std::vector<DriveChange> CDriveWatch::TakeChanges()
{
    if (!m_monitor.TakeEvents())
        return {};
    std::vector<std::string> roots = m_source.RemovableRoots();
    std::vector<DriveChange> changes;
    // A root in both lists yields nothing, so a card unmounted and mounted again at the same place
    // between two calls goes unreported.
    for (const auto& root : m_roots) {
        if (!Holds(roots, root))
            changes.push_back({false, root});
    }
    for (const auto& root : roots) {
        if (!Holds(m_roots, root))
            changes.push_back({true, root});
    }
    m_roots = std::move(roots);
    return changes;
}
