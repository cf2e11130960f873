// fenrow-format started by a caller that hands it limits, signal
// dispositions, a signal mask and a umask of its own (pkexec passes the
// caller's on): it formats the card all the same, and while it works its own
// state is what it set for itself (InheritedState.h), whatever it inherited.
#include "helper/InheritedState.h"
#include "platform/FileDescriptor.h"
#include "support/DeviceTestSupport.h"
#include "support/HangDeadline.h"

#include "device/VolumeFormatter.h"
#include "helper/FormatProtocol.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <poll.h>
#include <sstream>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// The helper opens the card within a few hundred milliseconds on a quiet
// machine; ten times a generous 3 s.
constexpr auto kOpenDeadline = std::chrono::seconds(3) * kHangFactor;

// What the caller sets before it runs the helper; only async-signal-safe
// calls (it runs between fork and exec).
using Inherit = void (*)();

// Whether root here may raise a hard limit (CAP_SYS_RESOURCE: some containers
// take it away, pkexec's root has it).
bool MayRaiseHardLimits()
{
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.starts_with("CapEff:"))
            return ((std::stoull(line.substr(7), nullptr, 16) >> 24) & 1) != 0; // CAP_SYS_RESOURCE
    }
    return false;
}

const bool kHardLimits = MayRaiseHardLimits();

// The caller's limit: soft and hard, as `ulimit` sets them, where the helper
// may lift a hard one; else only the soft one.
void Limit(int resource, rlim_t soft, rlim_t hard)
{
    rlimit limit{};
    ::getrlimit(resource, &limit);
    limit.rlim_cur = soft;
    if (kHardLimits)
        limit.rlim_max = hard;
    ::setrlimit(resource, &limit);
}

// "soft hard" of the test's own limit, where the helper cannot lift the hard one.
std::string NoLimitHere(int resource)
{
    if (kHardLimits)
        return "unlimited unlimited";
    rlimit limit{};
    ::getrlimit(resource, &limit);
    const std::string hard = limit.rlim_max == RLIM_INFINITY ? "unlimited" : std::to_string(limit.rlim_max);
    return hard + " " + hard;
}

void Ignore(int signal)
{
    struct sigaction action {};
    action.sa_handler = SIG_IGN;
    ::sigaction(signal, &action, nullptr);
}

struct Started {
    pid_t pid = -1;
    int output = -1;
};

// fenrow-format with args, as a caller that set what inherit sets runs it.
Started StartHelper(const std::vector<std::string>& args, Inherit inherit)
{
    std::vector<std::string> argv{CVolumeFormatter::DefaultHelperProgram()};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> pointers;
    pointers.reserve(argv.size() + 1);
    for (auto& arg : argv)
        pointers.push_back(arg.data());
    pointers.push_back(nullptr);
    int pipeEnds[2];
    if (::pipe2(pipeEnds, O_CLOEXEC) != 0)
        return {};
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(pipeEnds[1], STDOUT_FILENO);
        ::dup2(pipeEnds[1], STDERR_FILENO);
        inherit();
        ::execv(pointers[0], pointers.data());
        ::_exit(127);
    }
    ::close(pipeEnds[1]);
    return {pid, pipeEnds[0]};
}

std::string ReadAll(int fd)
{
    std::string text;
    char buffer[4096];
    for (ssize_t got; (got = ::read(fd, buffer, sizeof buffer)) > 0;)
        text.append(buffer, static_cast<size_t>(got));
    ::close(fd);
    return text;
}

// Whether the process runs the helper and has the device open (it holds the
// card's device from its proof on); not the caller's copy before its exec,
// which has the test's descriptors.
bool HoldsDevice(pid_t pid, dev_t device)
{
    std::error_code error;
    if (fs::read_symlink("/proc/" + std::to_string(pid) + "/exe", error) !=
        fs::canonical(CVolumeFormatter::DefaultHelperProgram(), error))
        return false;
    for (const auto& entry : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error)) {
        struct stat info {};
        if (::stat(entry.path().c_str(), &info) == 0 && S_ISBLK(info.st_mode) && info.st_rdev == device)
            return true;
    }
    return false;
}

// "Name:\tvalue" lines of /proc/PID/status.
std::map<std::string, std::string> StatusOf(pid_t pid)
{
    std::ifstream file("/proc/" + std::to_string(pid) + "/status");
    std::map<std::string, std::string> fields;
    for (std::string line; std::getline(file, line);) {
        const auto colon = line.find(':');
        const auto value = colon == std::string::npos ? colon : line.find_first_not_of(" \t", colon + 1);
        if (value != std::string::npos)
            fields[line.substr(0, colon)] = line.substr(value);
    }
    return fields;
}

// "soft hard" of a row of /proc/PID/limits ("Max file size").
std::string LimitOf(pid_t pid, const std::string& row)
{
    std::ifstream file("/proc/" + std::to_string(pid) + "/limits");
    for (std::string line; std::getline(file, line);) {
        if (line.starts_with(row)) {
            std::istringstream values(line.substr(26));
            std::string soft, hard;
            values >> soft >> hard;
            return soft.append(" ").append(hard);
        }
    }
    return {};
}

class InheritedStateTest : public ::testing::Test {
protected:
    void SetUp() override
    {
#ifdef FENROW_SANITIZED
        GTEST_SKIP() << "the sanitizer's runtime wants memory and descriptors of its own";
#endif
        const std::string why = LoopCard::WhyUnavailable();
        if (!why.empty())
            GTEST_SKIP() << why;
    }
};

} // namespace

TEST_F(InheritedStateTest, TheHelperWorksUnderNothingItsCallerSet)
{
    struct Case {
        const char* what;
        Inherit inherit;
    } cases[] = {
        // The journal and mkfs.fat write far more than a KiB.
        {"a file size limit", [] { Limit(RLIMIT_FSIZE, 1024, 1024); }},
        {"a CPU time limit", [] { Limit(RLIMIT_CPU, 1, 1); }},
        {"an address space limit", [] { Limit(RLIMIT_AS, 512 << 20, 512 << 20); }},
        {"few descriptors", [] { Limit(RLIMIT_NOFILE, 16, 16); }},
        {"core dumps of any size", [] { Limit(RLIMIT_CORE, RLIM_INFINITY, RLIM_INFINITY); }},
        // The kernel reaps the children of a process that ignores SIGCHLD:
        // the wait for mkfs.fat would find none.
        {"SIGCHLD ignored", [] { Ignore(SIGCHLD); }},
        {"SIGTERM and SIGXFSZ ignored",
         [] {
             Ignore(SIGTERM);
             Ignore(SIGXFSZ);
         }},
        {"every signal blocked",
         [] {
             sigset_t all;
             sigfillset(&all);
             ::sigprocmask(SIG_BLOCK, &all, nullptr);
         }},
        {"a umask that lets nothing through", [] { ::umask(0777); }},
    };
    if (!kHardLimits)
        std::cout << "[ NOTE     ] root here may not raise a hard limit: the caller sets soft limits only\n";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        LoopCard card(64, true);
        ASSERT_TRUE(card.Ready());
        ASSERT_TRUE(card.Unmount());
        struct stat node {};
        ASSERT_EQ(::stat(card.Device().c_str(), &node), 0);
        // Held open here, the helper waits for it to be let go (as for a
        // desktop's probe): its state is read meanwhile.
        FileDescriptor held(::open(card.Device().c_str(), O_RDONLY | O_CLOEXEC));
        ASSERT_TRUE(held.IsOpen());
        const Started helper =
            StartHelper({"--card", CardArgument(DetectedCardOf(card.Device())), "--device", card.Device()}, c.inherit);
        ASSERT_GT(helper.pid, 0);
        const auto deadline = std::chrono::steady_clock::now() + kOpenDeadline;
        while (!HoldsDevice(helper.pid, node.st_rdev) && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(10ms);
        ASSERT_TRUE(HoldsDevice(helper.pid, node.st_rdev)) << "the helper never opened the card";
        const auto status = StatusOf(helper.pid);
        EXPECT_EQ(LimitOf(helper.pid, "Max file size"), NoLimitHere(RLIMIT_FSIZE));
        EXPECT_EQ(LimitOf(helper.pid, "Max cpu time"), NoLimitHere(RLIMIT_CPU));
        EXPECT_EQ(LimitOf(helper.pid, "Max address space"), NoLimitHere(RLIMIT_AS));
        EXPECT_EQ(LimitOf(helper.pid, "Max core file size"), "0 0");
        const std::string files = LimitOf(helper.pid, "Max open files");
        rlimit descriptors{};
        ::getrlimit(RLIMIT_NOFILE, &descriptors);
        EXPECT_GE(std::stoul(files.substr(0, files.find(' '))),
                  kHardLimits ? kDescriptorsNeeded : std::min<rlim_t>(kDescriptorsNeeded, descriptors.rlim_max))
            << files;
        EXPECT_EQ(status.at("SigIgn"), "0000000001000000") << "only SIGXFSZ ignored";
        EXPECT_EQ(status.at("SigBlk"), "0000000000000000");
        EXPECT_EQ(status.at("Umask"), "0022");
        held.Close();

        const std::string output = ReadAll(helper.output);
        int ended = 0;
        ASSERT_EQ(::waitpid(helper.pid, &ended, 0), helper.pid);
        if (!WIFEXITED(ended)) {
            ADD_FAILURE() << "killed by signal " << WTERMSIG(ended) << "\n" << output;
            continue;
        }
        EXPECT_EQ(WEXITSTATUS(ended), FORMAT_EXIT_DONE) << output;
        EXPECT_EQ(card.BootSector().substr(82, 8), "FAT32   ") << output;
    }
}
