#pragma once
// An advisory lock (flock) on a file beside the staging folder, held for a
// whole run: two processes started from one program folder would otherwise
// share the staging folder and the log, and delete or overwrite each other's
// files. The file itself stays; only the lock on it comes and goes.
#include <string>

class CUpdateLock {
public:
    enum class Outcome {
        Taken,
        HeldElsewhere, // another open of the file holds it (another run)
        Unavailable,   // the file cannot be opened; nothing to lock against
    };

    CUpdateLock() = default;
    ~CUpdateLock();
    CUpdateLock(const CUpdateLock&) = delete;
    CUpdateLock& operator=(const CUpdateLock&) = delete;

    // Takes the lock on the file at path (made when missing) without waiting.
    Outcome TryLock(const std::string& path);
    // The same for the file name in the open folder dir (a run's staging
    // root's parent).
    Outcome TryLockAt(int dir, const std::string& name);
    void Unlock();
    bool IsHeld() const { return m_fd >= 0; }

private:
    int m_fd = -1;
};
