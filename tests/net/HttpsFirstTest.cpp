// Every file asked for over HTTPS first: which scheme brings it, by what the
// server offers over HTTPS and by what the host has served there before.
#include "net/HttpsFirst.h"

#include "net/DownloadRecord.h"
#include "net/HttpsMemory.h"
#include "support/HttpTestServer.h"
#include "support/NetFixtures.h"

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <filesystem>

namespace fs = std::filesystem;

namespace {

const std::string kPoints = "/ftp/SCDB/TW_ULDB.bin";
const std::string kPointsNv = "/ftp/SCDB/TW_ULDB_NV.bin";

class HttpsFirst : public ::testing::Test {
protected:
    HttpsFirst() : m_bundle("SSL_CERT_FILE", m_server.CaFile().c_str())
    {
        m_server.AddFile(kPoints.substr(1), std::string(40000, 'p'));
        m_server.AddFile(kPointsNv.substr(1), "nv data\n");
    }

    struct Fetch {
        int result = -1;
        DownloadOutcome outcome;
        std::vector<std::string> requests; // "https /path", this call's
    };
    // The file as the download list names it (http for the point data, https
    // for the NV file), into the staging folder.
    Fetch Download(const std::string& path, const char* listedScheme = "http")
    {
        const std::size_t before = m_server.SchemesAndPaths().size();
        Fetch fetch;
        fetch.result = DownloadHttpsFirst(m_server.Url(path, listedScheme), Local(path), nullptr, {}, &fetch.outcome,
                                          m_errors.Show(), DownloadStallSeconds(), DownloadCeiling());
        const std::vector<std::string> all = m_server.SchemesAndPaths();
        fetch.requests.assign(all.begin() + static_cast<std::ptrdiff_t>(before), all.end());
        return fetch;
    }
    std::string Local(const std::string& path) const { return m_dir / fs::path(path).filename().string(); }
    std::string Remembered() const
    {
        const std::string list = m_dir / HttpsMemory::kFileName;
        return fs::exists(list) ? ReadTextFile(list) : "";
    }
    std::string Pair(const std::string& path) const { return m_server.Host() + " " + path + "\n"; }

    HttpTestServer m_server;
    ScopedEnv m_bundle;
    TempDir m_dir;
    ErrorRecorder m_errors;
};

} // namespace

// A host never seen over HTTPS: a file it serves there comes over HTTPS and
// is remembered; one it answers 404 for there, or a TLS that fails, falls
// back to the listed http:// address, saying why and showing nothing.
TEST_F(HttpsFirst, AHostNeverSeenOverHttpsFallsBackOnlyWhereItOffersNoHttps)
{
    struct Case {
        const char* what;
        void (*serve)(const HttpTestServer& server);
        std::string scheme;
        std::vector<std::string> requests;
        std::string miss;
        bool remembered;
    } cases[] = {
        {"HTTPS for every path", [](const HttpTestServer&) {}, "https", {"https " + kPoints}, "", true},
        {"HTTPS for the NV file only",
         [](const HttpTestServer& s) { s.ServeOverHttpsOnly({kPointsNv}); },
         "http",
         {"https " + kPoints, "http " + kPoints},
         "HTTPS answered 404",
         false},
        {"no TLS at all",
         [](const HttpTestServer& s) { s.RefuseTls(true); },
         "http",
         {"http " + kPoints},
         "HTTPS failed: ",
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(m_dir.Path());
        fs::create_directories(m_dir.Path());
        m_server.RefuseTls(false);
        m_server.ServeOverHttpsOnly({kPoints, kPointsNv});
        c.serve(m_server);
        const Fetch fetch = Download(kPoints);
        EXPECT_EQ(fetch.result, 200);
        EXPECT_EQ(ReadTextFile(Local(kPoints)), std::string(40000, 'p'));
        EXPECT_EQ(fetch.outcome.scheme, c.scheme);
        EXPECT_EQ(fetch.requests, c.requests);
        EXPECT_TRUE(fetch.outcome.httpsMiss.starts_with(c.miss)) << fetch.outcome.httpsMiss;
        EXPECT_EQ(fetch.outcome.httpsMiss.empty(), c.miss.empty());
        EXPECT_FALSE(fetch.outcome.plainRefused);
        EXPECT_EQ(Remembered(), c.remembered ? Pair(kPoints) : "");
    }
    EXPECT_TRUE(m_errors.Texts().empty());
}

// Once a host has served a path over HTTPS, its 404 there is the answer;
// once it has served anything over HTTPS (the NV file counts), a failed TLS
// is a failure, shown as one: plain HTTP is never asked.
TEST_F(HttpsFirst, AHostSeenOverHttpsIsNeverLeftForPlainHttp)
{
    ASSERT_EQ(Download(kPoints).outcome.scheme, "https");
    m_server.ServeOverHttpsOnly({kPointsNv});
    const Fetch missing = Download(kPoints);
    EXPECT_EQ(missing.result, 404);
    EXPECT_TRUE(missing.outcome.plainRefused);
    EXPECT_EQ(missing.requests, std::vector<std::string>{"https " + kPoints});

    // Another path of the same host: the NV file's HTTPS makes it known.
    fs::remove(m_dir / HttpsMemory::kFileName);
    m_server.ServeOverHttpsOnly({kPoints, kPointsNv});
    ASSERT_EQ(Download(kPointsNv, "https").result, 200);
    EXPECT_EQ(Remembered(), Pair(kPointsNv));
    m_server.RefuseTls(true);
    const Fetch refused = Download(kPoints);
    EXPECT_EQ(refused.result, DOWNLOAD_TRANSPORT_ERROR_BASE + CURLE_SSL_CONNECT_ERROR);
    EXPECT_TRUE(refused.outcome.plainRefused);
    EXPECT_TRUE(refused.requests.empty()) << "no request over plain HTTP";
    EXPECT_EQ(m_errors.Texts().size(), 1u);
    // The NV file is listed as https: it never falls back.
    const Fetch nv = Download(kPointsNv, "https");
    EXPECT_EQ(nv.result, DOWNLOAD_TRANSPORT_ERROR_BASE + CURLE_SSL_CONNECT_ERROR);
    EXPECT_TRUE(nv.requests.empty());
}

// A copy kept from plain HTTP serves the HTTPS download where the server's
// answer names its version: found current (304), or resumed (206); an
// answer that names another version does not count, whatever its status.
TEST_F(HttpsFirst, AKeptCopyCrossesTheChangeOfSchemeOnlyWithItsValidators)
{
    m_server.ServeOverHttpsOnly({kPointsNv});
    ASSERT_EQ(Download(kPoints).outcome.scheme, "http");
    ASSERT_EQ(DownloadRecord::Read(Local(kPoints))->url, m_server.Url(kPoints));
    m_server.ServeOverHttpsOnly({kPoints, kPointsNv});
    const Fetch current = Download(kPoints);
    EXPECT_EQ(current.result, 200);
    EXPECT_EQ(current.outcome.scheme, "https");
    EXPECT_EQ(current.outcome.way, DownloadOutcome::Way::Unchanged);
    EXPECT_EQ(DownloadRecord::Read(Local(kPoints))->url, m_server.Url(kPoints, "https"));

    // A record whose validators the server does not name: a 304 that says
    // nothing of that version is not taken across the schemes.
    DownloadRecord record = *DownloadRecord::Read(Local(kPoints));
    record.url = m_server.Url(kPoints);
    record.etag = "\"another version\"";
    record.lastModified = "Mon, 01 Jan 2024 00:00:00 GMT";
    ASSERT_TRUE(record.Write(Local(kPoints)));
    m_server.AddFile(kPoints.substr(1) + ".fault", "not-modified");
    const Fetch other = Download(kPoints);
    EXPECT_EQ(other.result, 200);
    EXPECT_EQ(other.outcome.way, DownloadOutcome::Way::Whole);
    EXPECT_TRUE(other.outcome.startedOver);
    fs::remove(m_server.Root() / (kPoints.substr(1) + ".fault"));

    // Cut off over plain HTTP, continued over HTTPS.
    fs::remove(m_dir / HttpsMemory::kFileName);
    fs::remove(Local(kPoints));
    DownloadRecord::Forget(Local(kPoints));
    m_server.ServeOverHttpsOnly({kPointsNv});
    m_server.AddFile(kPoints.substr(1) + ".fault", "close-mid-body");
    EXPECT_EQ(Download(kPoints).result, DOWNLOAD_SIZE_MISMATCH);
    fs::remove(m_server.Root() / (kPoints.substr(1) + ".fault"));
    m_server.ServeOverHttpsOnly({kPoints, kPointsNv});
    const Fetch resumed = Download(kPoints);
    EXPECT_EQ(resumed.result, 200);
    EXPECT_EQ(resumed.outcome.scheme, "https");
    EXPECT_EQ(resumed.outcome.way, DownloadOutcome::Way::Resumed);
    EXPECT_EQ(resumed.outcome.resumedAt, 20000);
    EXPECT_EQ(ReadTextFile(Local(kPoints)), std::string(40000, 'p'));
}
