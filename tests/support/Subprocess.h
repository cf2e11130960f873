#pragma once
// Runs helper programs of the tests (the test server, the archive writer, the
// tools that make and mount volumes) without a shell in between.
#include <chrono>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

// The source tree, for the scripts that the tests run.
std::string SourcePath(const std::string& relative);

// Runs the program to its end with its standard output discarded; its exit
// status, or -1 when it did not exit.
int RunProgram(const std::vector<std::string>& argv);
// Runs the program to its end on the test's own output and errors; its exit
// status, or -1 when it could not run or did not exit.
int RunProgramAttached(const std::vector<std::string>& argv);
// Runs a program (searched in PATH) with its output and errors dropped; its
// exit status, or -1 when it could not run.
int RunProgramQuietly(const std::vector<std::string>& argv);
// The same, with its standard output given back (empty when it failed).
std::string ProgramOutput(const std::vector<std::string>& argv);

// A program running beside the test, with its standard output readable
// line by line; stopped (SIGTERM) and reaped on destruction.
class ChildProcess {
public:
    explicit ChildProcess(const std::vector<std::string>& argv);
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // The next line of its output without the newline; empty at its end.
    std::string ReadLine();
    // The next line, or nothing when none is complete within the time or the
    // output has ended; a part line is kept for the next call.
    std::optional<std::string> ReadLineWithin(std::chrono::milliseconds timeout);
    // True once ReadLineWithin has met the end of its output.
    bool OutputEnded() const { return m_bOutputEnded; }
    // Sends it a signal (Ctrl-C: SIGINT), as a terminal or kill would.
    void Signal(int signal) const;
    // Its exit status once it has ended within the time (-1 when a signal
    // ended it); nothing while it runs. It is reaped then.
    std::optional<int> WaitForExit(std::chrono::milliseconds timeout);

private:
    pid_t m_pid = -1;
    int m_stdout = -1;
    std::string m_partial;
    bool m_bOutputEnded = false;
};
