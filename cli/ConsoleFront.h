#pragma once
// The headless front end's window: it stands where the dialog stands, takes
// the flow's notifications on the main thread and prints what the dialog
// would show.
#include "platform/MessageLoop.h"
#include "update/CardCheckTally.h"
#include "update/FileUpdateTaskflow.h"
#include "update/NotificationDecoder.h"
#include "update/ProgressReadout.h"

#include <cstdio>
#include <functional>
#include <string>

class CConsoleFront : private NotificationHandler {
public:
    // terminal: draw the progress as a bar on one line instead of plain lines.
    CConsoleFront(CFileUpdateTaskflow& flow, std::FILE* out, bool terminal);
    ~CConsoleFront();
    CConsoleFront(const CConsoleFront&) = delete;
    CConsoleFront& operator=(const CConsoleFront&) = delete;

    static constexpr int kNotStarted = -1;
    static constexpr int kBusy = -2; // another process updates from this program folder
    static constexpr int kStopRequested = -3;

    // Runs one update and returns its result code once the worker has ended;
    // kNotStarted or kBusy when it did not start. kStopRequested as soon as
    // stopRequested holds before the run's end: the worker is still going,
    // and the owner stops the flow as the window's closing does (this
    // object gone first, so that no send waits on it).
    int RunUpdate(const UpdateRunRequest& request, const std::function<bool()>& stopRequested = {});

private:
    LRESULT OnMessage(UINT message, WPARAM wParam, LPARAM lParam);
    void OnTaskStage(const CTask* task) override;
    void OnFlowEnd() override;
    void OnDeviceStatus(int status, const std::string& root) override;
    void OnDownloadFailed(int code) override;
    void OnShowError(const std::string& text) override;
    void OnFormatDone(long status) override;
    void OnProgressRange(long bound) override;
    void OnFilesDone(long count) override;
    void OnAmountBegin(const std::string& name, long long total) override;
    void OnAmountProgress(long long done) override;
    void OnCopyFailed(const CardFailure& failure, const std::string& path) override;
    void OnCopyFlush() override;
    void OnCheckFailed(const CardFailure& failure, const std::string& path) override;
    void OnCardFile(int state, const std::string& path) override;
    void OnPlainDownload(const std::string& name) override;
    void PrintLine(const std::string& text);
    void ShowProgress(long position);
    void StartAmount(const std::string& name, long long total);
    void ShowAmount(long long done);
    void DrawLine(const std::string& text, long long done, long long total);
    void EndProgressLine();
    void ShowFlush();
    void ShowCardFile(int state, const std::string& path);
    void ShowEnd();

    CFileUpdateTaskflow& m_flow;
    std::FILE* m_out;
    bool m_terminal;
    CMessageLoop m_loop;
    HWND m_window = nullptr;
    bool m_flowEnded = false;
    long m_range = 0;
    long m_lastShownStep = -1;
    bool m_progressLineOpen = false;
    // The file, archive or card whose bytes move, kept from the sent message
    // that announced it; while it is there the copy's and the check's file
    // counts are not shown (the bytes say more).
    CProgressReadout m_amount;
    // The card check's files, for its closing summary.
    CardCheckTally m_cardFiles;
    std::vector<std::string> m_plainFiles; // the run's files that came over plain HTTP
};
