#pragma once
// The signals that end a terminal program (Ctrl-C, kill, the terminal
// closed), turned into a request that the front end reads between messages:
// the run is then stopped as closing the window stops it, so that the
// current download keeps its record and the log says that the run was cut.
// While an object lives the signals are held back from every thread (the
// worker threads started meanwhile inherit that), so that none is cut off
// mid-call by them; children start with none held (platform/Process).
#include <csignal>

class CStopSignals {
public:
    CStopSignals();
    ~CStopSignals();
    CStopSignals(const CStopSignals&) = delete;
    CStopSignals& operator=(const CStopSignals&) = delete;

    // The first of the signals that has come, 0 while none has. Later ones
    // change nothing: the stop is under way.
    int Received();

    // "SIGINT" for SIGINT, ...
    static const char* NameOf(int signal);

private:
    sigset_t m_previousMask{};
    int m_fd = -1;
    int m_received = 0;
};
