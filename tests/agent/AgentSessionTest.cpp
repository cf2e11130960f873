// fenrow-agent as a desktop session runs it, on parts of the test's own: a
// private session bus whose notification server is a stand-in that logs every
// notice and presses the buttons the case names
// (tests/support/notifications-stand-in.py, also NetworkManager's Metered on
// the system bus), the UDisks stand-in as the system bus, the sample mirror
// and a virtual card that the case "inserts" by mounting it.
#include "e2e/E2eRig.h"
#include "support/HangDeadline.h"
#include "support/Subprocess.h"
#include "support/TempDir.h"
#include "update/Notifications.h"
#include "update/UpdateRunRequest.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <sstream>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

bool Contains(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

std::string WhyNoSession()
{
    std::string rig = RigUnavailableReason();
    if (!rig.empty())
        return rig;
    if (::access("/usr/bin/dbus-daemon", X_OK) != 0)
        return "no dbus-daemon";
    if (RunProgram({"/usr/bin/python3", "-c", "import dbus, gi"}) != 0)
        return "python3-dbus or python3-gi is not installed";
    return {};
}

// A number's field of a logged call ("id", "replaces").
std::string Field(const std::string& call, const std::string& name)
{
    const std::string key = "\"" + name + "\": ";
    const auto at = call.find(key);
    if (at == std::string::npos)
        return {};
    const auto begin = at + key.size();
    return call.substr(begin, call.find_first_of(",}", begin) - begin);
}

std::string Quoted(const std::string& text)
{
    return "\"" + text + "\"";
}

// What the case sets up before the agent starts.
struct Scene {
    // The stand-in's settings (the notification server's and NetworkManager's).
    std::string notices = "{}";
    // The card: the current system data with old point data, or another
    // device's files only.
    bool detectorCard = true;
    // The mirror's options (a slow line).
    std::vector<std::string> mirrorOptions;
    // The card's label; none when empty.
    std::string label;
};

Scene WithNotices(const std::string& settings)
{
    Scene scene;
    scene.notices = settings;
    return scene;
}

class AgentSession : public ::testing::Test {
protected:
    void SetUp() override
    {
        const std::string why = WhyNoSession();
        if (!why.empty())
            GTEST_SKIP() << why;
    }

    // The card unmounted (not inserted yet), the stand-ins and the agent up.
    void Start(const Scene& scene)
    {
        // A scene set up before goes, the agent before the buses it talks on.
        m_agent.reset();
        m_notices.reset();
        m_udisks.reset();
        m_card.reset();
        m_said.clear();
        m_mirror = std::make_unique<SampleMirror>(nullptr, scene.mirrorOptions);
        m_card = std::make_unique<VirtualCard>(64, "", scene.label);
        m_current = ExpectedCard(UPDATE_MODE_REBUILD, *m_mirror);
        if (scene.detectorCard) {
            for (const auto& [path, bytes] : m_current)
                Put(path, path == "SCDB/TW_ULDB.bin" ? std::string("old point data") : bytes);
        } else {
            Put("DCIM/IMG_0001.JPG", "a photo");
        }
        m_card->Unmount();
        ServeTheCard();
        WriteTextFile(m_work / "notices.json", scene.notices);
        WriteTextFile(m_work / "notices.log", "");
        m_udisks = std::make_unique<ChildProcess>(
            std::vector<std::string>{"/usr/bin/python3", SourcePath("tests/support/udisks-stand-in.py"),
                                     m_work / "udisks.json", m_work / "udisks.calls"});
        const auto system = m_udisks->ReadLineWithin(std::chrono::seconds(30));
        ASSERT_TRUE(system && system->starts_with("unix:")) << "the UDisks stand-in did not start";
        m_notices = std::make_unique<ChildProcess>(
            std::vector<std::string>{"/usr/bin/python3", SourcePath("tests/support/notifications-stand-in.py"),
                                     m_work / "notices.json", m_work / "notices.log", "--network-bus", *system});
        const auto session = m_notices->ReadLineWithin(std::chrono::seconds(30));
        ASSERT_TRUE(session && session->starts_with("unix:")) << "the notification stand-in did not start";
        // A folder of its own, as an installed program's user has: the
        // staging folder and the log go beside the copy.
        fs::copy_file(FENROW_AGENT_PATH, m_app / "fenrow-agent", fs::copy_options::overwrite_existing);
        fs::copy_file(CliPath(), m_app / "fenrow-cli", fs::copy_options::overwrite_existing);
        CopyFormatHelperInto(m_app.Path());
        m_environment = {"DBUS_SESSION_BUS_ADDRESS=" + *session, "DBUS_SYSTEM_BUS_ADDRESS=" + *system,
                         "SSL_CERT_FILE=" + m_mirror->CaFile(), "XDG_CONFIG_HOME=" + m_work / "config"};
        std::vector<std::string> argv{"env"};
        argv.insert(argv.end(), m_environment.begin(), m_environment.end());
        for (const std::string& word :
             {std::string("sh"), std::string("-c"), std::string("exec \"$0\" \"$@\" 2>&1"), m_app / "fenrow-agent",
              std::string("--host"), m_mirror->Host(), std::string("--sysfs"), m_card->Sysfs()})
            argv.push_back(word);
        m_agent = std::make_unique<ChildProcess>(argv);
        ASSERT_TRUE(Said("watching the removable volumes"));
    }

    void Put(const std::string& path, const std::string& bytes) const
    {
        fs::create_directories(fs::path(m_card->Root() + path).parent_path());
        WriteTextFile(m_card->Root() + path, bytes);
    }

    // The UDisks stand-in's volume is the card, mounted at its root.
    void ServeTheCard() const
    {
        struct stat device {};
        ::stat(m_card->Device().c_str(), &device);
        std::string root = m_card->Root();
        root.pop_back();
        WriteTextFile(m_work / "udisks.json",
                      "{\"device\": " + Quoted(m_card->Device()) + ", \"number\": " + std::to_string(device.st_rdev) +
                          ", \"size\": 67108864, \"mount_point\": " + Quoted(root) +
                          ", \"new_mount_point\": " + Quoted(root) + ", \"id_version\": \"FAT32\"}\n");
    }

    // Waits for a line of the agent's that holds part, up to ten times what
    // a quiet machine takes for a whole check (a few seconds); every line
    // read is kept.
    bool Said(const std::string& part)
    {
        const auto deadline = std::chrono::steady_clock::now() + kHangFactor * std::chrono::seconds(15);
        while (std::chrono::steady_clock::now() < deadline) {
            const auto line = m_agent->ReadLineWithin(std::chrono::milliseconds(200));
            if (line) {
                m_said += *line + "\n";
                if (Contains(*line, part))
                    return true;
            } else if (m_agent->OutputEnded()) {
                return false;
            }
        }
        return false;
    }

    std::vector<std::string> Notices(const std::string& method) const
    {
        std::vector<std::string> calls;
        std::istringstream lines(ReadTextFile(m_work / "notices.log"));
        for (std::string line; std::getline(lines, line);) {
            if (Contains(line, "\"method\": \"" + method + "\""))
                calls.push_back(line);
        }
        return calls;
    }

    std::vector<std::string> Offers() const
    {
        std::vector<std::string> offers;
        for (const std::string& call : Notices("Notify")) {
            if (Contains(call, "\"actions\": [\""))
                offers.push_back(call);
        }
        return offers;
    }

    std::string CardFile(const std::string& path) const { return ReadTextFile(m_card->Root() + path); }

    TempDir m_work;
    TempDir m_app;
    std::unique_ptr<SampleMirror> m_mirror;
    std::unique_ptr<VirtualCard> m_card;
    std::map<std::string, std::string> m_current;
    std::vector<std::string> m_environment;
    // Last made, first gone: the agent before the buses it talks on.
    std::unique_ptr<ChildProcess> m_udisks;
    std::unique_ptr<ChildProcess> m_notices;
    std::unique_ptr<ChildProcess> m_agent;
    std::string m_said;
};

} // namespace

// Old point data: one notice naming the card and the old file, with the two
// buttons; Later leaves the card as it was.
TEST_F(AgentSession, OldPointDataAreOfferedWithTwoButtonsAndLaterLeavesTheCard)
{
    Start(WithNotices(R"({"press": {"later": 100}})"));
    m_card->Mount();
    ASSERT_TRUE(Said("later for ")) << m_said;
    const auto offers = Offers();
    ASSERT_EQ(offers.size(), 1u) << m_said;
    EXPECT_TRUE(Contains(offers[0], "\"actions\": [\"update\", \"更新測速點資料\", \"later\", \"稍後\"]")) << offers[0];
    EXPECT_TRUE(Contains(offers[0], "過期:SCDB/TW_ULDB.bin")) << offers[0];
    EXPECT_TRUE(Contains(offers[0], "\"body\": \"SD卡")) << offers[0];
    EXPECT_EQ(CardFile("SCDB/TW_ULDB.bin"), "old point data");
}

// Update: the points update on that card, its progress in one notice updated
// in place, the closing text replacing it; the card's point data are the
// server's, the rest of it as it was.
TEST_F(AgentSession, UpdateRunsThePointsUpdateOnThatCardWithItsProgressAndClosingText)
{
    Start(WithNotices(R"({"press": {"update": 100}})"));
    m_card->Mount();
    ASSERT_TRUE(Said("updated ")) << m_said;
    EXPECT_TRUE(Contains(m_said, ": result 0")) << m_said;
    for (const auto& [path, bytes] : m_current)
        EXPECT_EQ(CardFile(path), bytes) << path;
    const auto notices = Notices("Notify");
    ASSERT_GE(notices.size(), 3u);
    EXPECT_TRUE(Contains(notices.back(), "更新完畢，請重新啟動測數速器!")) << notices.back();
    bool progress = false;
    for (const std::string& notice : notices)
        progress = progress || Contains(notice, "\"value\": ");
    EXPECT_TRUE(progress) << "no progress shown";
    // notices[0] is the offer, notices[1] the first of the progress.
    const std::string progressId = Field(notices[1], "id");
    EXPECT_EQ(Field(notices[1], "replaces"), "0");
    EXPECT_EQ(Field(notices.back(), "replaces"), progressId) << "the closing text replaces the progress notice";
}

// One agent a session: a second start (the desktop's and the user's) leaves
// the first to watch.
TEST_F(AgentSession, ASecondAgentInTheSessionLeavesTheFirstToWatch)
{
    Start(WithNotices("{}"));
    std::vector<std::string> argv = m_environment;
    argv.insert(argv.end(), {m_app / "fenrow-agent"});
    argv.insert(argv.begin(), "env");
    const CommandResult second = RunCommand(argv);
    EXPECT_EQ(second.status, 0);
    EXPECT_TRUE(Contains(second.output, "already watching in this session")) << second.output;
}

// A server that reads markup in bodies gets the card's label escaped (the
// window's own escape); one that does not gets it as it is.
TEST_F(AgentSession, TheCardsNameIsEscapedOnlyForAServerThatReadsMarkup)
{
    const struct {
        const char* capabilities;
        const char* name;
    } cases[] = {{R"(["actions", "body", "body-markup"])", "SD卡A&amp;B（"}, {R"(["actions", "body"])", "SD卡A&B（"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.capabilities);
        Scene scene = WithNotices(std::string(R"({"capabilities": )") + c.capabilities + "}");
        scene.label = "A&B";
        Start(scene);
        m_card->Mount();
        ASSERT_TRUE(Said("offered the points update")) << m_said;
        const auto offers = Offers();
        ASSERT_EQ(offers.size(), 1u);
        EXPECT_TRUE(Contains(offers[0], c.name)) << offers[0];
    }
}

// A notification server without buttons: a plain notice that says what to do.
TEST_F(AgentSession, AServerWithoutButtonsGetsAPlainNoticeThatSaysWhatToDo)
{
    Start(WithNotices(R"({"capabilities": ["body"]})"));
    m_card->Mount();
    ASSERT_TRUE(Said("(plain notice)")) << m_said;
    const auto notices = Notices("Notify");
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_TRUE(Contains(notices[0], "\"actions\": []")) << notices[0];
    EXPECT_TRUE(Contains(notices[0], "請開啟Fenrow並選擇" + m_card->Root())) << notices[0];
}

// On a metered line (NetworkManager: guess-yes) the agent asks first and
// sends nothing to the server; a card without the detector's layout is left
// alone entirely.
TEST_F(AgentSession, OnAMeteredLineTheAgentAsksBeforeAnyRequest)
{
    Start(WithNotices(R"({"metered": 3})"));
    m_card->Mount();
    ASSERT_TRUE(Said("asking before checking")) << m_said;
    const auto offers = Offers();
    ASSERT_EQ(offers.size(), 1u);
    EXPECT_TRUE(Contains(offers[0], "\"actions\": [\"check\", \"檢查SD卡\", \"later\", \"稍後\"]")) << offers[0];
    EXPECT_TRUE(m_mirror->Answers().empty()) << "a request went out before the user agreed";
}

// The user agrees (Check the card): the check runs and its offer follows.
TEST_F(AgentSession, OnAMeteredLineTheCheckRunsOnceTheUserAgrees)
{
    Start(WithNotices(R"({"metered": 1, "press": {"check": 100}})"));
    m_card->Mount();
    ASSERT_TRUE(Said("offered the points update")) << m_said;
    EXPECT_EQ(Offers().size(), 2u) << "the question, then the offer";
    EXPECT_FALSE(m_mirror->Answers().empty());
}

TEST_F(AgentSession, ACardWithoutTheDetectorsLayoutIsLeftAlone)
{
    Scene scene;
    scene.detectorCard = false;
    Start(scene);
    m_card->Mount();
    ASSERT_TRUE(Said("(not a detector's card)")) << m_said;
    EXPECT_TRUE(Notices("Notify").empty());
    EXPECT_TRUE(m_mirror->Answers().empty());
}

// A run the user starts during the agent's check (fenrow-cli from the same
// folder, so the same staging folder and lock): the run goes ahead as if the
// agent were not there, and the check gives way and offers nothing.
TEST_F(AgentSession, TheChecksGivesWayToARunTheUserStarts)
{
    Scene scene;
    // A slow line: the check is still downloading when the user's run starts.
    scene.mirrorOptions = {"--rate", "100000"};
    Start(scene);
    m_card->Mount();
    ASSERT_TRUE(Said("checking ")) << m_said;
    std::vector<std::string> environment = m_environment;
    const CommandResult points = RunCommand({m_app / "fenrow-cli", "points", "--host", m_mirror->Host(), "--drive",
                                             m_card->Root(), "--sysfs", m_card->Sysfs()},
                                            environment);
    EXPECT_EQ(points.status, 0) << points.output;
    EXPECT_FALSE(Contains(points.output, "another update is running")) << points.output;
    ASSERT_TRUE(Said("checked ")) << m_said;
    EXPECT_TRUE(Contains(m_said, "gave way to a run of the user's, offer none")) << m_said;
    EXPECT_TRUE(Offers().empty());
    EXPECT_EQ(CardFile("SCDB/TW_ULDB.bin"), m_current.at("SCDB/TW_ULDB.bin"));
}
