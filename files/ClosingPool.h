#pragma once
// Closes written files on threads of its own while their writer goes on with
// the next file. On a card mounted with vfat's `flush` option (as the desktop
// mounts a card for its user) the kernel, at the last close of a file that was
// written, starts writing the file back and then sleeps a tenth of a second
// where nothing can wake it. A writer that closes its own files waits that
// out after every one of them: 2,000 small files, 200 s. The pause belongs to
// the thread that closes, so closes on several threads overlap their pauses
// while the card goes on writing. The files are still written one after
// another by their one writer, so that the card's clusters go to them in
// order and each file stays in one piece.
#include "platform/FileDescriptor.h"

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class CClosingPool {
public:
    // How many written files may wait for their close at once, and so how
    // many threads close them. With n in flight the writer waits only when it
    // writes n files in less than one pause: 64 keep up with a small file
    // written every 1.6 ms or slower, 640 files a second where one thread
    // closes 10 (measured in the desktop's guest, 1,500 files of 1-64 KiB:
    // 3.2 s with 64, 5.5 s with 32, 150 s with one). Each of them holds a
    // descriptor (well under the 1,024 a process may have by default) and a
    // thread, whose stack is mostly never touched; the written data is in
    // the page cache whoever closes it.
    static constexpr int kMaxOpen = 64;

    // The close itself; ::close through the descriptor unless a test needs
    // another. It returns 0 or -1 with errno set.
    using CloseFile = std::function<int(FileDescriptor&)>;

    // The first close that failed: its file and errno.
    struct Failure {
        int error = 0; // 0 while every close succeeded
        std::string path;
    };

    explicit CClosingPool(int maxOpen = kMaxOpen, CloseFile close = {});
    // Waits for every close handed over and for its threads.
    ~CClosingPool();
    CClosingPool(const CClosingPool&) = delete;
    CClosingPool& operator=(const CClosingPool&) = delete;

    // Takes a written file to close (path names it for a failure); waits
    // while maxOpen files are waiting for their close. A close that fails
    // removes the file at path, as a copy that fails removes its cut-off
    // destination. Without a thread to spare (none could be started) it
    // closes here.
    void Hand(FileDescriptor file, std::string path);
    // Known so far; the writer asks between files.
    Failure FirstFailure() const;
    // Waits until every file handed over is closed, then gives the first
    // failure. The pool takes more files after it.
    Failure Finish();

private:
    struct Written {
        FileDescriptor file;
        std::string path;
    };

    void Work();
    void Close(Written& written);
    void StartThreadIfNeeded();

    const int m_maxOpen;
    const CloseFile m_close;
    mutable std::mutex m_lock;
    std::condition_variable m_changed;
    std::deque<Written> m_waiting;
    int m_closing = 0; // taken by a thread, not closed yet
    int m_idle = 0;    // threads waiting for a file
    bool m_ending = false;
    Failure m_failure;
    std::vector<std::thread> m_threads;
};
