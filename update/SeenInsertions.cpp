/*
 * Keeps a bounded first-in, first-out list of insertions; meeting one again does not renew its
 * place, so it still leaves in its original turn.
 */
#include "update/SeenInsertions.h"

#include <algorithm>

bool CSeenInsertions::FirstTime(std::optional<std::uint64_t> diskSequence, dev_t deviceNumber)
{
    // The flag is part of the comparison: sequence number 7 and device number 7 are two different
    // insertions.
    const Insertion insertion =
        diskSequence ? Insertion{true, *diskSequence} : Insertion{false, static_cast<std::uint64_t>(deviceNumber)};
    if (std::find(m_seen.begin(), m_seen.end(), insertion) != m_seen.end())
        return false;
    m_seen.push_back(insertion);
    if (m_seen.size() > kRemembered)
        m_seen.pop_front();
    return true;
}
