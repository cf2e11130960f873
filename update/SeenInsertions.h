#pragma once
// The insertions the session agent has already looked at, by the disk's
// sequence number: the kernel gives every disk that appears a new one, so a
// card taken out and put back is a new insertion, while the same card mounted
// again (after the window's format, or unmounted and mounted by the user) is
// not. A kernel without sequence numbers (before 5.15) leaves the device
// number, which a card put back in the same reader keeps: there each reader
// is looked at once a session (never twice, which is the cheaper mistake).
#include <cstdint>
#include <deque>
#include <optional>
#include <sys/types.h>

class CSeenInsertions {
public:
    // How many insertions are remembered; the oldest go first.
    static constexpr std::size_t kRemembered = 256;

    // True the first time an insertion is met (and it is remembered from
    // now on); false for one met before.
    bool FirstTime(std::optional<std::uint64_t> diskSequence, dev_t deviceNumber);

private:
    struct Insertion {
        bool bySequence;
        std::uint64_t value;
        bool operator==(const Insertion&) const = default;
    };
    std::deque<Insertion> m_seen;
};
