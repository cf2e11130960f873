// A whole run on a network where only a proxy reaches the server, the proxy
// named in GNOME's settings alone: three network namespaces of the test's
// own (the program's, the proxy's, the mirror's), the proxy with a leg in
// each of the others and nothing routed between them, so that the program
// cannot reach the mirror but through the proxy.
#include "e2e/E2eRig.h"
#include "support/TinyProxy.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

constexpr const char* kProgramSide = "10.77.1.2";
constexpr const char* kProxyToProgram = "10.77.1.1";
constexpr const char* kProxyToMirror = "10.77.2.1";
constexpr const char* kMirrorSide = "10.77.2.2";

bool Ip(const std::vector<std::string>& arguments)
{
    std::vector<std::string> command{"ip"};
    command.insert(command.end(), arguments.begin(), arguments.end());
    return RunProgramQuietly(command) == 0;
}

// The namespaces and the two links, named after this process (other tests
// may make theirs at the same time); all gone with it.
class ProxyOnlyNetwork {
public:
    ProxyOnlyNetwork()
        : m_tag(std::to_string(::getpid())), m_program("fenrow-c" + m_tag), m_proxy("fenrow-p" + m_tag),
          m_mirror("fenrow-m" + m_tag)
    {
        m_made = Ip({"netns", "add", m_program}) && Ip({"netns", "add", m_proxy}) && Ip({"netns", "add", m_mirror}) &&
                 Link(m_program, "fc" + m_tag, kProgramSide, "fp" + m_tag, kProxyToProgram) &&
                 Link(m_mirror, "fm" + m_tag, kMirrorSide, "fq" + m_tag, kProxyToMirror);
    }
    ~ProxyOnlyNetwork()
    {
        for (const std::string& name : {m_program, m_proxy, m_mirror})
            (void)Ip({"netns", "del", name});
    }
    ProxyOnlyNetwork(const ProxyOnlyNetwork&) = delete;
    ProxyOnlyNetwork& operator=(const ProxyOnlyNetwork&) = delete;

    bool Made() const { return m_made; }
    const std::string& Program() const { return m_program; }
    const std::string& Proxy() const { return m_proxy; }
    const std::string& Mirror() const { return m_mirror; }
    // argv run in the program's namespace.
    std::vector<std::string> InProgramSide(std::vector<std::string> argv) const
    {
        argv.insert(argv.begin(), {"nsenter", "--net=/run/netns/" + m_program});
        return argv;
    }

private:
    // A link from side (address/24) to the proxy's namespace (its address there).
    bool Link(const std::string& side, const std::string& end, const std::string& address, const std::string& proxyEnd,
              const std::string& proxyAddress) const
    {
        return Ip({"link", "add", end, "netns", side, "type", "veth", "peer", "name", proxyEnd, "netns", m_proxy}) &&
               Ip({"-n", side, "addr", "add", address + "/24", "dev", end}) &&
               Ip({"-n", side, "link", "set", end, "up"}) && Ip({"-n", side, "link", "set", "lo", "up"}) &&
               Ip({"-n", m_proxy, "addr", "add", proxyAddress + "/24", "dev", proxyEnd}) &&
               Ip({"-n", m_proxy, "link", "set", proxyEnd, "up"}) && Ip({"-n", m_proxy, "link", "set", "lo", "up"});
    }

    std::string m_tag;
    std::string m_program;
    std::string m_proxy;
    std::string m_mirror;
    bool m_made = false;
};

bool Contains(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

} // namespace

// A points update and a rebuild succeed behind the proxy, every request of
// theirs in its log (HTTPS as CONNECT), while a straight connection to the
// mirror fails from the program's side. The mirror offers HTTPS for the NV
// file alone: the others come over plain HTTP, and the run says so.
TEST(ProxyOnlyNetwork, PointsAndRebuildSucceedThroughTheDesktopsProxy)
{
    for (const std::string& reason : {RigUnavailableReason(), TinyProxy::UnavailableReason()}) {
        if (!reason.empty())
            GTEST_SKIP() << reason;
    }
    if (::access("/usr/lib/x86_64-linux-gnu/libproxy/0.4.18/modules/config_gnome3.so", F_OK) != 0)
        GTEST_SKIP() << "libproxy's GNOME plugin is not installed (libproxy1-plugin-gsettings)";
    const ProxyOnlyNetwork network;
    if (!network.Made())
        GTEST_SKIP() << "network namespaces and veth links cannot be made here";
    const SampleMirror mirror({}, {"--bind", kMirrorSide, "--https-only-for", "/ftp/SCDB/TW_ULDB_NV.bin"},
                              network.Mirror());
    const TinyProxy proxy(kProxyToProgram, network.Proxy());
    VirtualCard card;
    CliRun cli;

    // Nothing but the proxy leads to the mirror.
    EXPECT_NE(RunProgramQuietly(network.InProgramSide(
                  {"curl", "-s", "--noproxy", "*", "--max-time", "3", "http://" + mirror.Host() + "/"})),
              0);

    TempDir config;
    fs::create_directories(config / "glib-2.0/settings");
    const std::string port = std::to_string(proxy.Port());
    WriteTextFile(config / "glib-2.0/settings/keyfile",
                  std::string("[system/proxy]\nmode='manual'\n[system/proxy/http]\nhost='") + kProxyToProgram +
                      "'\nport=" + port + "\n[system/proxy/https]\nhost='" + kProxyToProgram + "'\nport=" + port +
                      "\n");
    const std::vector<std::string> desktop{"-u",
                                           "http_proxy",
                                           "-u",
                                           "https_proxy",
                                           "-u",
                                           "all_proxy",
                                           "-u",
                                           "no_proxy",
                                           "GSETTINGS_BACKEND=keyfile",
                                           "XDG_CONFIG_HOME=" + config.Path(),
                                           "DESKTOP_SESSION=gnome",
                                           "SSL_CERT_FILE=" + mirror.CaFile()};
    for (const char* mode : {"points", "rebuild"}) {
        SCOPED_TRACE(mode);
        std::vector<std::string> command{"env"};
        command.insert(command.end(), desktop.begin(), desktop.end());
        command.insert(command.end(), {cli.App() + "fenrow-cli", mode, "--yes", "--host", mirror.Host(), "--drive",
                                       card.Root(), "--sysfs", card.Sysfs()});
        command = network.InProgramSide(command);
        const CommandResult run = RunCommand(command);
        EXPECT_EQ(run.status, 0) << run.output << cli.Log();
        EXPECT_TRUE(Contains(cli.Log(), "TW_ULDB_NV.bin downloaded over HTTPS through the proxy " + proxy.Url()))
            << cli.Log();
        EXPECT_TRUE(Contains(cli.Log(), "TW_ULDB.bin downloaded over plain HTTP: the server offers no HTTPS for it "
                                        "(HTTPS answered 404) through the proxy " +
                                            proxy.Url()))
            << cli.Log();
        EXPECT_TRUE(Contains(run.output, "（TW_ULDB.bin")) << run.output;
        EXPECT_TRUE(Contains(run.output, "經由未加密的HTTP下載，伺服器未提供HTTPS）")) << run.output;
    }
    EXPECT_EQ(WithoutRecords(ReadTree(card.Root())), ExpectedCard(2, mirror));

    // Every request the mirror answered came through the proxy: each over
    // plain HTTP by its own line, each over HTTPS by a CONNECT.
    const std::vector<std::string> requests = proxy.Requests();
    const std::vector<SampleMirror::Answer> answers = mirror.Answers();
    long secure = 0;
    for (const SampleMirror::Answer& answer : answers) {
        if (answer.scheme == "https")
            ++secure;
        else
            EXPECT_NE(std::find(requests.begin(), requests.end(), "GET http://" + mirror.Host() + answer.path),
                      requests.end())
                << answer.path;
    }
    EXPECT_EQ(std::count(requests.begin(), requests.end(), "CONNECT " + mirror.Host()), secure);
    // Points: two files, the first asked over HTTPS (404), then over HTTP;
    // the rebuild: three, two of them so.
    EXPECT_EQ(answers.size(), 8u);
    EXPECT_EQ(secure, 5);
}
