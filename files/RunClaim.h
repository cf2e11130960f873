#pragma once
// Beside the update lock: whether a run the user started wants it, and
// whether the one that holds it gives way. The session agent's card check
// holds the update lock as every run does (it downloads into the same staging
// folder), yet a run the user starts meanwhile must not be refused because
// of it. Two byte locks (open file description locks) on one small file say
// so:
//   byte 0, the claim: a run the user started holds it from before it takes
//     the update lock to its end; a check that gives way looks at it every
//     tenth of a second and stops once it is held;
//   byte 1, the give-way mark: a check that gives way holds it from before
//     it takes the update lock to after it gives it back; a run that finds
//     the update lock taken waits for it only while the mark is held.
// A look (F_OFD_GETLK) takes nothing, so looking never makes another fail.
// Both go with the descriptor: a process that dies lets go of them.
#include <fcntl.h>
#include <string>

// The claim's file: a name in an open folder (the staging folder's parent,
// reached by the run's walk), or a path (AT_FDCWD).
struct RunClaimFile {
    int dir = AT_FDCWD;
    std::string name;
};

class CRunClaim {
public:
    enum class Outcome {
        Taken,
        HeldElsewhere,
        Unavailable, // the file cannot be opened or locked
    };

    CRunClaim() = default;
    ~CRunClaim();
    CRunClaim(const CRunClaim&) = delete;
    CRunClaim& operator=(const CRunClaim&) = delete;

    // Each takes its byte without waiting; a run holds one of the two. The
    // file is made when missing, never through a link.
    Outcome Claim(const RunClaimFile& file);
    Outcome MarkGivingWay(const RunClaimFile& file);
    void Release();
    bool IsHeld() const { return m_fd >= 0; }

    // Looks without taking anything; false when the file cannot be opened.
    static bool IsClaimed(const RunClaimFile& file);
    static bool HolderGivesWay(const RunClaimFile& file);

private:
    Outcome Take(const RunClaimFile& file, int byte);

    int m_fd = -1;
};

// The claim's file beside the staging folder ("UpdateData.claim").
std::string GetRunClaimPath(const std::string& stagingFolder);
inline RunClaimFile RunClaimAt(const std::string& path)
{
    return {AT_FDCWD, path};
}
