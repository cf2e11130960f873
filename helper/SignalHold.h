#pragma once
// Holds back the signals that would end the process (INT, HUP, TERM, QUIT,
// PIPE) while the object lives, so that a step that must not stop halfway
// (a card unmounted, markers on it, mkfs.fat running) gets to its end: a
// Ctrl-C in the caller's terminal, a terminal closed, a caller gone whose
// pipe breaks. Whoever holds them asks at the points where stopping is
// still safe whether one came (Arrived), and stops there. Signals that come
// after the last such point are taken in and forgotten when the hold ends:
// the work they would have cut short is done by then.
//
// For a single-threaded process (the format helper): the mask is the
// calling thread's.
#include <csignal>
#include <string>

class CSignalHold {
public:
    CSignalHold();
    ~CSignalHold();
    CSignalHold(const CSignalHold&) = delete;
    CSignalHold& operator=(const CSignalHold&) = delete;

    // The first held signal that came so far, 0 when none.
    int Arrived();
    // Its name for the log ("SIGINT").
    static std::string NameOf(int signal);

private:
    // Takes in every held signal that is pending.
    void TakePending();

    sigset_t m_held{};
    sigset_t m_previous{};
    int m_first = 0;
};
