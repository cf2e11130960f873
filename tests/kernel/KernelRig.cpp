/*
 * Boots a user-mode Linux guest for one case and reads the text files it left in a folder on the
 * host. The constructor does all the running: it empties the folder, calls the boot program and
 * takes the case's status. The other methods read from that folder on each call, so they still
 * answer after a failed boot, with empty text or -1.
 */
#include "kernel/KernelRig.h"

#include "e2e/E2eRig.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

constexpr const char* kKernel = "/usr/bin/linux.uml";

std::string ReadWhole(const fs::path& path)
{
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

std::string CurrentTestName()
{
    // No test is current while a suite is being set up, so such boots would share the folder
    // "guest" unless the caller names one.
    const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = test != nullptr ? std::string(test->test_suite_name()) + "." + test->name() : "guest";
    // A parameterised test's name holds slashes, which would nest folders: "A/Suite.Case/0"
    // becomes "A_Suite.Case_0".
    for (char& c : name) {
        if (c == '/')
            c = '_';
    }
    return name;
}

} // namespace

std::string KernelTierUnavailableReason()
{
    if (::access(kKernel, X_OK) != 0)
        return std::string("no user-mode Linux (") + kKernel + "): install the user-mode-linux package";
    if (::geteuid() != 0)
        return "the real-kernel tier runs as root (the guest installs a root-only helper)";
    if (!fs::exists(std::string(FENROW_KERNEL_WORK) + "/stage/usr/lib/fenrow/fenrow-cli"))
        return "no installed stage: run the kernel_stage test first (ctest does)";
    return {};
}

std::string SampleServerRoot()
{
    return std::string(FENROW_KERNEL_WORK) + "/sample";
}

GuestRun::GuestRun(const std::string& caseName, const std::vector<std::string>& variables, int memoryMb,
                   const std::string& folder)
    : m_out(std::string(FENROW_KERNEL_WORK) + "/runs/" + (folder.empty() ? CurrentTestName() : folder))
{
    // Findings of an earlier run must go first, or an old status file would pass for this boot's.
    fs::remove_all(m_out);
    std::vector<std::string> argv{FENROW_BOOT_GUEST, m_out, caseName, "fenrow_sample=" + SampleServerRoot()};
    argv.insert(argv.end(), variables.begin(), variables.end());
    const CommandResult booted =
        RunCommand(argv, {"FENROW_UML_SHIM=" FENROW_UML_SHIM, "FENROW_STAGE=" FENROW_KERNEL_WORK "/stage",
                          "FENROW_UML_MEM=" + std::to_string(memoryMb) + "M"});
    // This records a failure but does not end the test, so callers still check Status(). A
    // positive status is left to them to judge.
    m_status = fs::exists(m_out + "/status") ? Number("status") : -1;
    if (m_status < 0)
        ADD_FAILURE() << "the guest did not finish case " << caseName << ":\n" << booted.output;
}

std::string GuestRun::File(const std::string& name) const
{
    return ReadWhole(fs::path(m_out) / name);
}

int GuestRun::Number(const std::string& name) const
{
    const std::string text = File(name);
    try {
        // stoi stops at the first character that is no digit, so "252\n" gives 252; text without a
        // leading number throws and gives -1.
        return text.empty() ? -1 : std::stoi(text);
    } catch (const std::exception&) {
        return -1;
    }
}

std::map<std::string, std::string> GuestRun::Values(const std::string& name) const
{
    std::map<std::string, std::string> values;
    std::istringstream lines(File(name));
    for (std::string line; std::getline(lines, line);) {
        // Only the first equals sign splits: "a=b=c" gives "a" the value "b=c". A repeated name
        // keeps its last value.
        const auto equals = line.find('=');
        if (equals != std::string::npos)
            values[line.substr(0, equals)] = line.substr(equals + 1);
    }
    return values;
}

std::string GuestRun::Diagnostics() const
{
    std::string text;
    for (const char* name : {"setup.log", "case.log", "cli.out", "Log.txt", "udisksd.log"})
        text += std::string("--- ") + name + "\n" + File(name) + "\n";
    return text + "(all findings in " + m_out + ")";
}

std::string GuestRun::Diagnostics(const std::string& step) const
{
    std::string text;
    for (const std::string& name : {std::string("case.log"), step + ".out", step + ".log"})
        text += "--- " + name + "\n" + File(name) + "\n";
    return text + "(all findings in " + m_out + ")";
}
