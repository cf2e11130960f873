#pragma once
// One answer's transfer into the local file, driven by libcurl's callbacks:
// the local file is touched only once the head of an answer that is used has
// arrived (a 200's: the file replaced; a 206's that continues the kept part:
// appended to), and what it then holds is recorded for the next run
// (RecordKeeper). The request itself is DownloadRequest's.
#include "net/DownloadEnd.h"
#include "net/DownloadLimits.h"
#include "net/HttpDownload.h"
#include "net/KeptDownload.h"
#include "net/RecordKeeper.h"

#include <curl/curl.h>

#include <atomic>
#include <optional>
#include <string>

class StagingFolder;

class Transfer {
public:
    // What the transfer needs besides its request: where the file goes, what
    // is kept of it, and whom to tell.
    struct Target {
        std::string url;
        const StagingFolder& folder;
        std::string name;
        int folderError = 0; // why the folder could not be opened, when it could not
        const KeptDownload& kept;
        const std::atomic<BOOL>* abortFlag = nullptr;
        const DownloadProgress& progress;
        long long ceiling = kLargestDownload; // the largest file it may bring
    };

    Transfer(CURL* curl, const Target& target);
    ~Transfer();
    Transfer(const Transfer&) = delete;
    Transfer& operator=(const Transfer&) = delete;

    // Points libcurl's callbacks at this transfer.
    void Attach();
    // How it ended once libcurl has returned code; what the file now holds is
    // recorded for the next run.
    DownloadEnd Finish(CURLcode code);
    const DownloadOutcome& Outcome() const { return m_outcome; }
    // An answer's head was taken for its body (the local file may be touched).
    bool Began() const { return m_started; }
    // Nothing reached the server: the attempt may be made again.
    bool NeverConnected() const;
    // libcurl's own words for a failure.
    const char* ErrorText() const { return m_error; }

private:
    static size_t OnBody(char* data, size_t size, size_t count, void* self);
    static size_t OnHeader(char* data, size_t size, size_t count, void* self);
    static int OnProgress(void* self, curl_off_t, curl_off_t, curl_off_t, curl_off_t);

    DownloadEnd Result(CURLcode code);
    bool BeginBody();
    bool KeepUnchanged();
    bool OpenWhole();
    int OpenForWhole() const;
    long long ReplacedBytes() const;
    bool HasRoomFor(long long needed, long long reclaimed);
    bool TooLarge(long long needed);
    bool OpenToAppend();
    bool StartOver();
    bool FailLocally(int error);
    void DiscardFile();
    bool Stop(const DownloadEnd& end);
    size_t WriteBody(const char* data, size_t size);
    long Status() const;
    long long ContentLength() const;
    bool StatusUnreadable(CURLcode code) const;
    void Report() const;

    CURL* m_curl;
    Target m_target;
    RecordKeeper m_keeper;
    AnswerHead m_head;
    DownloadOutcome m_outcome;
    char m_error[CURL_ERROR_SIZE] = {};
    int m_fd = -1;
    bool m_started = false;
    std::optional<DownloadEnd> m_stopped;
    curl_off_t m_expected = 0;
    curl_off_t m_written = 0;
};
