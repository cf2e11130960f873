#pragma once
// Runs an external program from an argument vector (no shell is involved, so
// no argument is ever split or interpreted) and waits for it to end.
#include <string>
#include <vector>

struct ProcessResult {
    bool started = false; // the program was found and started
    int exitCode = -1;    // its exit status when it ended by itself
    int signal = 0;       // the signal that ended it, 0 when none
    bool Succeeded() const { return started && signal == 0 && exitCode == 0; }
};

// The full path of a program: argv[0] as given when it holds a '/', else the
// first match in PATH and then in the system's sbin and bin folders (a program
// started from a desktop often has no sbin folder in its PATH). Empty when
// nothing executable is found.
std::string FindProgram(const std::string& name);

// The full path of a program installed by the system's packages (/usr/sbin,
// /usr/bin, /sbin, /bin), whatever PATH says: for a program running as root
// on someone else's behalf. Empty when not found.
std::string FindSystemProgram(const std::string& name);

// argv[0] names the program (see FindProgram). The child reads /dev/null and
// inherits no descriptor beyond the standard ones; its stdout and stderr go to
// ours, or into *output when given.
ProcessResult RunProcess(const std::vector<std::string>& argv, std::string* output = nullptr);

// Where a child started by RunProcessWithFile finds the file it was handed.
inline constexpr int PASSED_FILE_DESCRIPTOR = 3;

// As RunProcess, and the child inherits one open file more, as its descriptor
// 3 (whatever number it has here, O_CLOEXEC or not), so that it can be told
// to use PassedFilePath(): that path names the very file we opened, not
// whatever a name leads to by the time the child looks it up (a device node
// that was checked before it is formatted, for one).
ProcessResult RunProcessWithFile(const std::vector<std::string>& argv, int fd, std::string* output = nullptr);
std::string PassedFilePath();

// As RunProcess, with the child's output thrown away: for a program that
// leaves a daemon behind (a FUSE driver), which would otherwise hold our
// standard output open, and write to it, long after we are gone.
ProcessResult RunProcessQuietly(const std::vector<std::string>& argv);
