#pragma once
// Unpacks one RAR archive (RAR 4 or RAR 5, with its further volumes) into a
// folder through libarchive, and can delete the archive files afterwards.
// Stored names are checked so that nothing lands outside the folder; links
// come out as copies of the files they lead to (see ArchiveLinks).
#include "platform/Types.h"

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

struct archive;
struct archive_entry;
class ArchiveLinks;

// Extract's answers.
inline constexpr int UNRAR_NO_OBJECT = -1;
inline constexpr int UNRAR_FAILED = 0; // not opened, or stopped before the end
inline constexpr int UNRAR_COMPLETED = 1;

class CUnrarObject {
public:
    using Output = std::function<void(const std::string& line)>;
    using Progress = std::function<void(long long read, long long total)>;

    CUnrarObject();
    virtual ~CUnrarObject();
    CUnrarObject(const CUnrarObject&) = delete;
    CUnrarObject& operator=(const CUnrarObject&) = delete;

    // Opens the archive whose first volume is at path; m_hArchive stays null
    // when it is missing or not a RAR archive.
    void Open(std::string path);
    static int Extract(CUnrarObject* object);

    archive* m_hArchive = nullptr;
    std::string m_strArchive;
    std::string m_strDestFolder;
    BOOL m_bDeleteArchive = FALSE;
    // The first volume and every further volume that was opened, in order.
    std::vector<std::string> m_arrArchiveFiles;
    // Progress lines ("-Unpacking ...", "==> ... Extracted", "Success!").
    Output m_output;
    // Bytes of the archive files read so far against their whole size: when
    // the extraction starts, after every block read, and at its end.
    Progress m_progress;
    // Polled between data blocks; the extraction stops when it becomes true.
    const std::atomic<BOOL>* m_pAbort = nullptr;

    struct Volume;

private:
    void Close();
    int ExtractEntries();
    bool ExtractEntry(archive* writer, archive_entry* entry, const std::string& folder, ArchiveLinks& links);
    bool CopyData(archive* writer, archive_entry* entry);
    void Complete();
    void Show(const std::string& line) const;
    void ShowExtracted(const std::string& storedName) const;
    void ReportProgress() const;

    static int OpenVolume(archive* reader, void* data);
    static long ReadVolume(archive* reader, void* data, const void** buffer);
    static int CloseVolume(archive* reader, void* data);
    static int SwitchVolume(archive* reader, void* from, void* to);

    std::vector<std::unique_ptr<Volume>> m_volumes;
    long long m_nArchiveBytes = 0;
    long long m_nBytesRead = 0;
};
