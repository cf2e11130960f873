#pragma once
// Helpers shared by the download and unpack tests.
#include "net/HttpDownload.h"
#include "support/SeamScopes.h"
#include "support/Subprocess.h"
#include "support/TempDir.h"

#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

// Records what a download would have shown to the user (pass Show() to
// DownloadFile).
class ErrorRecorder {
public:
    DownloadErrorShow Show()
    {
        return [this](const std::string& text) {
            std::lock_guard lock(m_mutex);
            m_texts.push_back(text);
        };
    }

    std::vector<std::string> Texts() const
    {
        std::lock_guard lock(m_mutex);
        return m_texts;
    }

private:
    mutable std::mutex m_mutex;
    std::vector<std::string> m_texts;
};

// Writes an archive with scripts/rarwriter.py; true when it succeeded.
inline bool WriteRar(const std::vector<std::string>& arguments)
{
    std::vector<std::string> argv{"python3", SourcePath("scripts/rarwriter.py")};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return RunProgram(argv) == 0;
}
