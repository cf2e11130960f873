#pragma once
// The run's log, "Log.txt" in the program's folder (or, for an installed
// program, the user's state folder: see GetLogFolder): recreated at the start of
// every run, one time-stamped line per event, CR LF line ends.
#include <ctime>
#include <mutex>
#include <string>

class CWriteLog {
public:
    static constexpr size_t kLineSize = 1000; // a whole line with its terminator
    static constexpr size_t kStampLength = 23;

    CWriteLog() = default;
    ~CWriteLog();
    CWriteLog(const CWriteLog&) = delete;
    CWriteLog& operator=(const CWriteLog&) = delete;

    // Deletes the old log in the folder (ending with '/') and creates a new
    // one. When it cannot be created the run goes on and lines are dropped.
    // The run's request names the folder (GetLogFolder's rule).
    void Open(const std::string& folder);
    // Writes one line: the stamp, the text (cut to fit) and CR LF.
    void Write(const char* text);
    void Close();

    bool IsOpen() const;
    std::string Path() const;

    // "[YYYY/MM/DD  hh:mm:ss]\t" for the UTC time advanced by eight hours.
    static std::string FormatStamp(std::time_t utc);

private:
    mutable std::mutex m_lock;
    int m_fd = -1;
    std::string m_path;
    char m_line[kLineSize] = {};
};
