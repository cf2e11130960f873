/*
 * Builds real surroundings for end-to-end runs: a mirror process serving generated files, a card
 * made by a script, a private copy of the program and an account without root's rights. The
 * mirror, the card, the program copy and the account each keep their files in a temporary folder,
 * so runs don't share state through them. Commands run to their end pass through RunCommand, while
 * the mirror stays alive as a ChildProcess. ReadTree and ExpectedCard both give maps from relative
 * path to bytes, so a card can be compared directly with what the served files should leave on it.
 */
#include "e2e/E2eRig.h"

#include "net/HttpsMemory.h"

#include "platform/Process.h"
#include "support/TempDir.h"
#include "update/FileUpdateTaskflow.h"

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <stdexcept>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include <gtest/gtest.h>

namespace fs = std::filesystem;

namespace {

// mkdtemp overwrites the X's in place, so the string holds the real name afterwards. The folder
// has mode 0700, which is why owners of such a folder add others_exec where another user must get
// through. Removing it is the caller's job.
std::string MakeTempFolder(const char* stem)
{
    std::string pattern = (fs::temp_directory_path() / (std::string(stem) + "-XXXXXX")).string();
    if (mkdtemp(pattern.data()) == nullptr)
        throw std::runtime_error("cannot make a temporary folder");
    return pattern;
}

// The first line starting with the key and "=" wins, so a longer key with the same beginning
// doesn't match. A missing key and an empty value both give an empty string.
std::string Value(const std::string& text, const std::string& key)
{
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        if (line.rfind(key + "=", 0) == 0)
            return line.substr(key.size() + 1);
    }
    return {};
}

// "mirror: serving ROOT on http(s)://127.0.0.1:PORT/" -> PORT
int PortOf(const std::string& line)
{
    auto colon = line.rfind(':');
    return colon == std::string::npos ? 0 : std::atoi(line.c_str() + colon + 1);
}

} // namespace

std::string CliPath()
{
    return FENROW_CLI_PATH;
}

std::string CopyFormatHelperInto(const std::string& folder)
{
    const fs::path helper = fs::path(folder) / "fenrow-format";
    fs::copy_file(FENROW_FORMAT_HELPER_PATH, helper, fs::copy_options::overwrite_existing);
    // This replaces the whole mode, so the copy is exactly 0700 whatever the built file had. A
    // test that adds others_write relies on this to get 0702.
    fs::permissions(helper, fs::perms::owner_all);
    return helper.string();
}

std::string LogWithoutStamps(const std::string& log)
{
    std::istringstream lines(log);
    std::string text;
    const std::string staging = "Staging folder:";
    for (std::string line; std::getline(lines, line);) {
        // Without a tab, find gives npos and adding 1 wraps to 0, so the line is kept whole.
        line = line.substr(line.find('\t') + 1);
        // Each run stages in a folder of its own.
        if (line.starts_with(staging) && line.find(" (") != std::string::npos)
            line.replace(staging.size(), line.find(" (") - staging.size(), "FOLDER");
        text += line;
        text += '\n';
    }
    return text;
}

CommandResult RunCommand(const std::vector<std::string>& argv, const std::vector<std::string>& environment)
{
    std::vector<std::string> command{"env"};
    command.insert(command.end(), environment.begin(), environment.end());
    command.insert(command.end(), argv.begin(), argv.end());
    CommandResult result;
    // A program copied for the run cannot be started while a descriptor
    // open for writing it lives on (one that a child forked meanwhile by
    // another thread took along until its exec): env says so and exits 126.
    for (int attempt = 0; attempt < 50; ++attempt) {
        result.output.clear();
        ProcessResult ended = RunProcess(command, &result.output);
        // Death by a signal is reported as a shell does it: SIGINT, number 2, gives 130.
        result.status = ended.signal != 0 ? 128 + ended.signal : ended.exitCode;
        // Status 126 has other causes too, so the text must match as well. The retries wait about
        // 5 seconds in total, then the last failure is returned as it is.
        if (result.status != 126 || result.output.find("Text file busy") == std::string::npos)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return result;
}

// An empty result means the rig can run; otherwise the text is the first unmet need, for a test to
// skip with.
std::string RigUnavailableReason()
{
    if (geteuid() != 0)
        return "needs root for loop devices and mounting";
    if (access("/dev/loop-control", F_OK) != 0)
        return "no loop devices here";
    if (access("/dev/fuse", F_OK) != 0)
        return "no /dev/fuse here";
    return {};
}

SampleMirror::SampleMirror(const std::function<void(const std::string& root)>& tamper,
                           const std::vector<std::string>& options, const std::string& netns)
{
    m_work = MakeTempFolder("fenrow-mirror");
    m_root = m_work + "/server";
    if (RunProgram({SourcePath("scripts/make-sample-data"), m_root, "--files", "40"}) != 0)
        throw std::runtime_error("make-sample-data failed");
    // Tampering comes after the files are generated and before the server starts, so no request
    // can see the unaltered tree.
    if (tamper)
        tamper(m_root);
    std::vector<std::string> command{
        SourcePath("scripts/mirror"), "--root", m_root, "--port", "0", "--state", m_work + "/state", "--access-log",
        m_work + "/access.log"};
    command.insert(command.end(), options.begin(), options.end());
    // The options went to the mirror unchanged; this only notes the bind address for the rig. The
    // last --bind with a value wins.
    for (auto option = options.begin(); option != options.end(); ++option) {
        if (*option == "--bind" && option + 1 != options.end())
            m_address = *(option + 1);
    }
    if (!netns.empty())
        command.insert(command.begin(), {"nsenter", "--net=/run/netns/" + netns});
    m_server = std::make_unique<ChildProcess>(command);
    // Waits for the mirror's first line, the only place where the port chosen for "--port 0" is
    // known.
    m_port = PortOf(m_server->ReadLine());
    if (m_port == 0)
        throw std::runtime_error("the mirror did not start");
    m_caFile = m_work + "/state/ca.pem";
}

SampleMirror::~SampleMirror()
{
    // The server goes before its folder, which holds its root, state and access log.
    m_server.reset();
    std::error_code error;
    fs::remove_all(m_work, error);
}

std::vector<SampleMirror::Answer> SampleMirror::Answers() const
{
    std::vector<Answer> answers;
    if (!fs::exists(m_work + "/access.log"))
        return answers;
    std::istringstream log(ReadTextFile(m_work + "/access.log"));
    for (std::string line; std::getline(log, line);) {
        std::istringstream fields(line);
        std::string method;
        Answer answer;
        // A line such as "GET /ftp/a.bin 206 1024 https" needs its first four fields to count. The
        // scheme may be absent and then stays empty.
        if (fields >> method >> answer.path >> answer.status >> answer.bytes) {
            fields >> answer.scheme;
            answers.push_back(answer);
        }
    }
    return answers;
}

VirtualCard::VirtualCard(int sizeMib, const std::string& owner, const std::string& label)
{
    m_dir = MakeTempFolder("fenrow-card");
    auto made = RunCommand({SourcePath("scripts/virtual-card"), "create", m_dir + "/v", std::to_string(sizeMib)},
                           {"CARD_OWNER=" + owner, "CARD_LABEL=" + label});
    if (!owner.empty()) // the owner reaches the card through this folder
        fs::permissions(m_dir, fs::perms::others_exec, fs::perm_options::add);
    if (made.status != 0)
        throw std::runtime_error("virtual-card failed: " + made.output);
    m_root = Value(made.output, "CARD_ROOT");
    m_device = Value(made.output, "CARD_DEVICE");
    m_sysfs = Value(made.output, "CARD_SYSFS");
}

VirtualCard::~VirtualCard()
{
    // RunCommand returns a failure as a status where Run would throw, which a destructor must not
    // do. The card is taken down before its folder is deleted.
    RunCommand({SourcePath("scripts/virtual-card"), "remove", m_dir + "/v"});
    std::error_code error;
    fs::remove_all(m_dir, error);
}

void VirtualCard::Unmount() const
{
    Run({"unmount", m_dir + "/v"});
}

void VirtualCard::Mount() const
{
    Run({"mount", m_dir + "/v"});
}

void VirtualCard::MountReadOnly() const
{
    Run({"mount", m_dir + "/v", "--read-only"});
}

void VirtualCard::Lock() const
{
    Run({"lock", m_dir + "/v"});
}

// The arguments must not be empty, as the error text names the first one.
void VirtualCard::Run(const std::vector<std::string>& arguments) const
{
    std::vector<std::string> command{SourcePath("scripts/virtual-card")};
    command.insert(command.end(), arguments.begin(), arguments.end());
    auto done = RunCommand(command);
    if (done.status != 0)
        throw std::runtime_error("virtual-card " + arguments.front() + " failed: " + done.output);
}

// Folders themselves leave no entry, so an empty one goes unnoticed. A missing root gives an empty
// map, and an error on the way ends the walk with what was read so far.
std::map<std::string, std::string> ReadTree(const std::string& root)
{
    std::map<std::string, std::string> tree;
    std::error_code error;
    for (auto it = fs::recursive_directory_iterator(root, error); !error && it != fs::recursive_directory_iterator();
         it.increment(error)) {
        if (it->is_regular_file())
            tree[fs::relative(it->path(), root).string()] = ReadTextFile(it->path().string());
    }
    return tree;
}

std::map<std::string, std::string> WithoutRecords(std::map<std::string, std::string> tree)
{
    // Download records are dropped at any depth, the HttpsMemory file only at the top, since its
    // name is compared with the whole relative path.
    std::erase_if(tree, [](const auto& entry) {
        return entry.first.ends_with(".download") || entry.first == HttpsMemory::kFileName;
    });
    return tree;
}

// A portable copy's catalogues are beside it, as the build tree's are in it.
CliRun::CliRun() : m_cli(m_app / "fenrow-cli")
{
    fs::copy_file(CliPath(), m_cli);
    CopyFormatHelperInto(m_app.Path());
    fs::copy(FENROW_LOCALE_BUILD_DIR, m_app / "locale", fs::copy_options::recursive);
}

CommandResult CliRun::Run(std::vector<std::string> args, const std::vector<std::string>& environment) const
{
    args.insert(args.begin(), m_cli);
    return RunCommand(args, environment);
}

bool CliRun::HasLog() const
{
    return fs::exists(m_app / "Log.txt");
}

// A missing log reads the same as an empty one; HasLog tells them apart.
std::string CliRun::Log() const
{
    return HasLog() ? ReadTextFile(m_app / "Log.txt") : std::string();
}

// What each mode must leave on the card, from the served files (the
// archive's content as an independent extractor sees it).
std::map<std::string, std::string> ExpectedCard(int mode, const SampleMirror& mirror)
{
    return ExpectedCard(mode, mirror.Root());
}

std::map<std::string, std::string> ExpectedCard(int mode, const std::string& serverRoot)
{
    auto server = ReadTree(serverRoot + "/ftp");
    std::map<std::string, std::string> card;
    if (mode == UPDATE_MODE_FIRMWARE) {
        card["KRM51app.bin"] = server["Fw/KRM51app.bin"];
        return card;
    }
    // Every mode but firmware gets these two files. A file the server lacks becomes an empty entry
    // here, not a missing one.
    card["SCDB/TW_ULDB.bin"] = server["SCDB/TW_ULDB.bin"];
    card["SCDB/TW_ULDB_NV.bin"] = server["SCDB/TW_ULDB_NV.bin"];
    if (mode == UPDATE_MODE_REBUILD) {
        TempDir extracted;
        auto result = RunCommand({"bsdtar", "-xf", serverRoot + "/ftp/Ro_RES/RO_RES.rar", "-C", extracted.Path()});
        // EXPECT rather than ASSERT, because ASSERT can't be used in a function that returns a
        // value.
        EXPECT_EQ(result.status, 0) << result.output;
        for (auto& [path, bytes] : ReadTree(extracted.Path()))
            card[path] = bytes;
    }
    return card;
}

// The uid falls in 40000 to 59999: pid 123456 leaves 3456, giving 43456. Test processes running
// side by side thus rarely share a user.
TestUser::TestUser() : m_uid(std::to_string(40000 + ::getpid() % 20000))
{
    fs::permissions(m_dir.Path(), fs::perms::others_exec, fs::perm_options::add);
    fs::create_directories(Home());
    if (::chown(Home().c_str(), std::stoi(m_uid), std::stoi(m_uid)) != 0)
        throw std::runtime_error("cannot give the test user a home");
}

// Copies land in one folder by file name alone, so a second path with the same name replaces the
// first copy.
std::string TestUser::Readable(const std::string& path) const
{
    std::string copy = m_dir / fs::path(path).filename().string();
    fs::copy_file(path, copy, fs::copy_options::overwrite_existing);
    fs::permissions(copy, fs::perms::others_read, fs::perm_options::add);
    return copy;
}

CommandResult TestUser::Run(const std::vector<std::string>& argv, std::vector<std::string> environment) const
{
    // Without --clear-groups the user would keep the caller's supplementary groups and the access
    // they give.
    std::vector<std::string> command{"setpriv", "--reuid=" + m_uid, "--regid=" + m_uid, "--clear-groups"};
    command.insert(command.end(), argv.begin(), argv.end());
    // HOME goes first, so a HOME passed by the caller comes later on env's command line and wins.
    environment.insert(environment.begin(), "HOME=" + Home());
    return RunCommand(command, environment);
}

// lstat reports a symbolic link's own owner, not its target's. The form is "uid:gid", as in "0:0",
// and empty if the path can't be examined.
std::string OwnerOf(const std::string& path)
{
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 ? std::to_string(info.st_uid) + ":" + std::to_string(info.st_gid) : "";
}
