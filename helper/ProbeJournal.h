#pragma once
// What the capacity probe's markers overwrite, kept in a file of root's
// before the first marker is written, so that a helper that dies halfway (a
// crash, SIGKILL, the out-of-memory killer) leaves the user's blocks behind
// for the next run to put back, instead of losing them with its memory.
//
// The file lives under /run: it must outlive the helper, not the boot. A
// journal from before a reboot would speak of a card that may have been
// written elsewhere since; /run is emptied at every boot and is never on the
// card or on a file system a user can write. Nothing in it is trusted to
// name a place: a block is put back only where the card still holds exactly
// one of this probe's markers (each names its offset and the probe's random
// nonce), so a wrong or stale journal changes nothing.
#include <cstdint>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

// One probe's markers and what they overwrote: offsets.size() blocks of
// CapacityProbe::kBlock bytes in saved, in the offsets' order.
struct ProbeRecord {
    std::uint64_t nonce = 0;
    std::vector<std::uint64_t> offsets;
    std::string saved;
};

class CProbeJournal {
public:
    static constexpr const char* kDefaultFolder = "/run/fenrow";

    // The journal of the probes of the device with that number, in folder
    // (made root's own, 0700, when missing; refused when anyone else could
    // write it or it is a link).
    CProbeJournal(std::string folder, dev_t device);

    std::string Path() const;
    // Writes the record as a new file (0600), fsynced, and renames it into
    // place, the folder fsynced too: 0 or an errno.
    int Save(const ProbeRecord& record) const;
    // The record a probe left; nullopt when there is none or it is not whole.
    std::optional<ProbeRecord> Load() const;
    // 0, or an errno (ENOENT when there was none).
    int Remove() const;

private:
    // The folder opened, made when missing: a descriptor or -errno.
    int OpenFolder() const;
    std::string Name() const;

    std::string m_folder;
    dev_t m_device;
};
