#pragma once
// A real kernel for a test: boots the guest (tests/kernel/boot-guest) for one
// case of guest-cases.sh and reads what the case found there.
#include <map>
#include <string>
#include <vector>

// Why the tier cannot run here (no user-mode Linux, not root); empty when it can.
std::string KernelTierUnavailableReason();

// The sample mirror's tree (holding ftp/...) that the guest's mirror serves.
std::string SampleServerRoot();

class GuestRun {
public:
    // Boots the guest for the case, with the case's variables ("NAME=value",
    // no spaces); its findings go to a folder named after the running test,
    // or after folder (a boot that several tests of a suite judge).
    // memoryMb: the guest's memory (a scsi_debug card lives in it).
    explicit GuestRun(const std::string& caseName, const std::vector<std::string>& variables = {}, int memoryMb = 1024,
                      const std::string& folder = "");

    // The case's own status (0 when it set the scene and collected its
    // findings); -1 when the guest did not get to the end of it.
    int Status() const { return m_status; }
    const std::string& Folder() const { return m_out; }
    // A finding's text; empty when the case did not write it.
    std::string File(const std::string& name) const;
    // A finding holding one number (cli.status); -1 when missing.
    int Number(const std::string& name) const;
    // A finding of NAME=VALUE lines.
    std::map<std::string, std::string> Values(const std::string& name) const;
    // The program's output and log and the guest's own logs, for a failure message.
    std::string Diagnostics() const;
    // The same for one run of several (run_step STEP in guest-cases.sh).
    std::string Diagnostics(const std::string& step) const;

private:
    std::string m_out;
    int m_status = -1;
};
