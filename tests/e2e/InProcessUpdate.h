#pragma once
// One update flow in this process, driven against a download host and a
// card like the window drives it, with every message recorded.
#include "support/RecordingWindow.h"
#include "support/SeamScopes.h"
#include "support/TempDir.h"
#include "update/FileUpdateTaskflow.h"

#include <string>
#include <vector>

class InProcessUpdate {
public:
    // host: host:port of the download server; caFile: the CA it is trusted
    // through (empty: the system's); sysfs: the overlay that marks the card removable.
    InProcessUpdate(const std::string& host, const std::string& caFile, const std::string& sysfs,
                    RecordingWindow::Reaction reaction = {});
    ~InProcessUpdate();
    InProcessUpdate(const InProcessUpdate&) = delete;
    InProcessUpdate& operator=(const InProcessUpdate&) = delete;

    // Starts a run of Request() with this mode and card, as a front end does,
    // and waits for it.
    int Run(int mode, const std::string& drive);

    std::vector<RecordedMessage> Messages(UINT message) const;
    std::vector<std::string> Stages() const;
    // The errors shown to the user while the flow ran.
    std::vector<std::string> ShownErrors() const;

    std::string Log() const { return ReadTextFile(m_app / "Log.txt"); }
    const TempDir& App() const { return m_app; }
    std::string Staging() const { return m_app / "UpdateData/"; }
    CFileUpdateTaskflow& Flow() { return *m_flow; }
    // What the runs ask for: the download host and the card's sysfs overlay.
    UpdateRunRequest& Request() { return m_request; }

private:
    SavedEnv m_caBundle{"SSL_CERT_FILE"}; // the constructor sets it for the flow
    TempDir m_app;
    RecordingWindow m_window;
    CFileUpdateTaskflow* m_flow = nullptr;
    UpdateRunRequest m_request;
};

// Lines that must come in this order in the log (others may come between).
void ExpectInOrder(const std::string& log, const std::vector<std::string>& lines);
