// Downloads through the proxy the user chose, against a real proxy
// (tinyproxy) whose log shows what passed it: the environment's, the
// desktop's (GNOME's settings in a keyfile the test writes, a PAC script),
// and none.
#include "net/HttpDownload.h"

#include "support/HttpTestServer.h"
#include "support/NetFixtures.h"
#include "support/TinyProxy.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <sstream>

namespace {

const std::string kPath = "/ftp/SCDB/TW_ULDB.bin";
const std::string kBody = "point data\n";
// Where libproxy 0.4.18 looks for its plugins.
const std::string kPluginFolder = "/usr/lib/x86_64-linux-gnu/libproxy/0.4.18/modules/";

bool HasPlugin(const std::string& prefix)
{
    std::error_code error;
    const std::filesystem::directory_iterator plugins(kPluginFolder, error);
    return std::ranges::any_of(std::filesystem::begin(plugins), std::filesystem::end(plugins),
                               [&](const auto& entry) { return entry.path().filename().string().starts_with(prefix); });
}

// A port nothing listens on (a proxy that is down).
std::string DeadProxy()
{
    return "127.0.0.1:1";
}

class ProxyDownload : public ::testing::Test {
protected:
    void SetUp() override
    {
        const std::string reason = TinyProxy::UnavailableReason();
        if (!reason.empty())
            GTEST_SKIP() << reason;
        m_server.AddFile(kPath.substr(1), kBody);
        m_proxy = std::make_unique<TinyProxy>();
    }

    // GNOME's proxy settings as the keyfile settings backend reads them
    // (settings: lines of the org.gnome.system.proxy schemas, by group).
    void WriteGnomeSettings(const std::string& settings) const
    {
        std::filesystem::create_directories(m_config / "glib-2.0/settings");
        // The schema's default leaves out loopback, where the test's servers are.
        WriteTextFile(m_config / "glib-2.0/settings/keyfile", "[system/proxy]\nignore-hosts=@as []\n" + settings);
    }

    struct Fetch {
        int result = -1;
        std::string proxy;
        int routes = 0;
    };
    // DownloadFile in a program of its own, started as from a GNOME session
    // whose settings the test wrote; no proxy in the environment unless named.
    Fetch DownloadAsFromTheDesktop(const std::string& url, const std::vector<std::string>& environment = {}) const
    {
        std::vector<std::string> command{"env"};
        for (const char* name :
             {"http_proxy", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY", "no_proxy", "NO_PROXY"})
            command.insert(command.end(), {"-u", name});
        command.insert(command.end(), {"GSETTINGS_BACKEND=keyfile", "XDG_CONFIG_HOME=" + m_config.Path(),
                                       "DESKTOP_SESSION=gnome", "SSL_CERT_FILE=" + m_server.CaFile()});
        command.insert(command.end(), environment.begin(), environment.end());
        command.insert(command.end(), {DOWNLOAD_ONCE, url, m_dir / "out.bin"});
        std::istringstream printed(ProgramOutput(command));
        Fetch fetch;
        printed >> fetch.result >> fetch.proxy >> fetch.routes;
        return fetch;
    }

    std::vector<std::string> ThroughTheProxy() const
    {
        return {"GET " + m_server.Url(kPath), "CONNECT " + m_server.Host()};
    }

    HttpTestServer m_server;
    std::unique_ptr<TinyProxy> m_proxy;
    TempDir m_dir;
    TempDir m_config;
    ErrorRecorder m_errors;
};

} // namespace

// A terminal user's http_proxy and https_proxy carry both schemes (HTTPS by
// CONNECT); no_proxy sends a host past it; a proxy named there that is down
// fails the download as unreachable, naming it.
TEST_F(ProxyDownload, TheEnvironmentsProxyIsTheTerminalUsersChoice)
{
    const ScopedEnv bundle("SSL_CERT_FILE", m_server.CaFile().c_str());
    const ScopedEnv noExemption("no_proxy", nullptr);
    {
        const ScopedEnv http("http_proxy", m_proxy->Url().c_str());
        const ScopedEnv https("https_proxy", m_proxy->Url().c_str());
        for (const char* scheme : {"http", "https"}) {
            DownloadOutcome outcome;
            EXPECT_EQ(
                DownloadFile(m_server.Url(kPath, scheme), m_dir / "out.bin", nullptr, {}, &outcome, m_errors.Show()),
                200)
                << scheme;
            EXPECT_EQ(ReadTextFile(m_dir / "out.bin"), kBody);
            EXPECT_EQ(outcome.proxy, m_proxy->Url());
            std::filesystem::remove(m_dir / "out.bin");
        }
        EXPECT_EQ(m_proxy->Requests(), ThroughTheProxy());

        const ScopedEnv exempt("no_proxy", "example.org, 127.0.0.1");
        DownloadOutcome outcome;
        EXPECT_EQ(DownloadFile(m_server.Url(kPath), m_dir / "out.bin", nullptr, {}, &outcome, m_errors.Show()), 200);
        EXPECT_EQ(outcome.proxy, "");
        EXPECT_EQ(m_proxy->Requests().size(), 2u);
    }
    const std::string dead = "http://user:secret@" + DeadProxy();
    const ScopedEnv down("http_proxy", dead.c_str());
    DownloadOutcome outcome;
    EXPECT_EQ(DownloadFile(m_server.Url(kPath), m_dir / "out.bin", nullptr, {}, &outcome, m_errors.Show()),
              DOWNLOAD_UNREACHABLE);
    EXPECT_EQ(outcome.proxy, "http://" + DeadProxy()) << "the password is left out";
    EXPECT_EQ(m_server.Requests().size(), 3u) << "nothing went past the proxy that is down";
    EXPECT_TRUE(m_errors.Texts().empty());
}

// Without a proxy in the environment, GNOME's settings name it: both schemes
// pass the proxy of their own setting.
TEST_F(ProxyDownload, GnomesManualSettingsNameTheProxy)
{
    if (!HasPlugin("config_gnome"))
        GTEST_SKIP() << "libproxy's GNOME plugin is not installed (libproxy1-plugin-gsettings)";
    const std::string port = std::to_string(m_proxy->Port());
    WriteGnomeSettings("mode='manual'\n[system/proxy/http]\nhost='127.0.0.1'\nport=" + port +
                       "\n[system/proxy/https]\nhost='127.0.0.1'\nport=" + port + "\n");
    for (const char* scheme : {"http", "https"}) {
        const Fetch fetch = DownloadAsFromTheDesktop(m_server.Url(kPath, scheme));
        EXPECT_EQ(fetch.result, 200) << scheme;
        EXPECT_EQ(fetch.proxy, m_proxy->Url()) << scheme;
    }
    EXPECT_EQ(m_proxy->Requests(), ThroughTheProxy());

    // The environment's proxy is the explicit choice: it wins over the desktop's.
    TinyProxy terminals;
    const Fetch fetch = DownloadAsFromTheDesktop(m_server.Url(kPath), {"http_proxy=" + terminals.Url(), "no_proxy="});
    EXPECT_EQ(fetch.result, 200);
    EXPECT_EQ(fetch.proxy, terminals.Url());
    EXPECT_EQ(terminals.Requests(), std::vector<std::string>{"GET " + m_server.Url(kPath)});
    EXPECT_EQ(m_proxy->Requests().size(), 2u);
}

// An automatic configuration script lists proxies in order: each is tried
// until one carries the request; when none does, the download fails naming
// the last.
TEST_F(ProxyDownload, APacScriptsProxiesAreTriedInTurn)
{
    if (!HasPlugin("config_gnome") || !HasPlugin("pacrunner_"))
        GTEST_SKIP() << "libproxy's GNOME and PAC plugins are not both installed "
                        "(libproxy1-plugin-gsettings, libproxy1-plugin-webkit)";
    const std::string pac = m_dir / "proxy.pac";
    WriteGnomeSettings("mode='auto'\nautoconfig-url='file://" + pac + "'\n");
    WriteTextFile(pac, "function FindProxyForURL(url, host) { return \"PROXY " + DeadProxy() + "; PROXY " +
                           m_proxy->HostPort() + "; DIRECT\"; }\n");
    for (const char* scheme : {"http", "https"}) {
        const Fetch fetch = DownloadAsFromTheDesktop(m_server.Url(kPath, scheme));
        EXPECT_EQ(fetch.result, 200) << scheme;
        EXPECT_EQ(fetch.proxy, m_proxy->Url()) << scheme;
        EXPECT_EQ(fetch.routes, 2) << scheme;
    }
    EXPECT_EQ(m_proxy->Requests(), ThroughTheProxy());

    WriteTextFile(pac,
                  "function FindProxyForURL(url, host) { return \"PROXY 127.0.0.1:2; PROXY " + DeadProxy() + "\"; }\n");
    const Fetch fetch = DownloadAsFromTheDesktop(m_server.Url(kPath));
    EXPECT_EQ(fetch.result, DOWNLOAD_UNREACHABLE);
    EXPECT_EQ(fetch.proxy, "http://" + DeadProxy());
    EXPECT_EQ(fetch.routes, 2);
    EXPECT_EQ(m_server.Requests().size(), 2u) << "nothing went past the proxies that are down";
}

// No proxy anywhere (GNOME's "none"): straight to the server, the proxy
// never asked.
TEST_F(ProxyDownload, WithoutAProxyTheRequestGoesStraight)
{
    WriteGnomeSettings("mode='none'\n");
    for (const char* scheme : {"http", "https"}) {
        const Fetch fetch = DownloadAsFromTheDesktop(m_server.Url(kPath, scheme));
        EXPECT_EQ(fetch.result, 200) << scheme;
        EXPECT_EQ(fetch.proxy, "-") << scheme;
        EXPECT_EQ(fetch.routes, 1) << scheme;
    }
    EXPECT_TRUE(m_proxy->Requests().empty());
    EXPECT_EQ(m_server.Requests().size(), 2u);
}
