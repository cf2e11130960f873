/*
 * Runs DownloadFile against a local HTTP and HTTPS server and checks three things for each
 * outcome: the number returned, what the local file holds afterwards, and whether an error text
 * was shown. One server serves the whole suite, while each test gets its own temporary folder and
 * error recorder. Most tests go through the fixture's Download helper; the one that checks local
 * file errors calls DownloadFile directly, because it needs the outcome structure. A separate test
 * without a server pins how each kind of end maps to its number.
 */
#include "net/HttpDownload.h"

#include "support/FreePort.h"
#include "support/HangDeadline.h"
#include "support/HttpTestServer.h"
#include "support/NetFixtures.h"

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

const std::string kBody = "the file's content\n";

// GoogleTest builds a new fixture object for each test, so files and recorded errors do not carry
// over from one to the next. The server is static and does carry over, which saves starting it for
// every test.
class HttpDownload : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        s_server = new HttpTestServer;
        // The path is registered without the leading slash that the request URLs carry.
        s_server->AddFile("ftp/SCDB/TW_ULDB.bin", kBody);
    }
    static void TearDownTestSuite()
    {
        delete s_server;
        s_server = nullptr;
    }

    // Dereferences the shared pointer, so it may be called only between SetUpTestSuite and
    // TearDownTestSuite.
    const HttpTestServer& Server() const { return *s_server; }
    // A download whose shown errors m_errors records.
    int Download(const std::string& url, const std::string& local, const std::atomic<BOOL>* abort = nullptr,
                 const DownloadProgress& progress = {})
    {
        // The nullptr is the outcome argument: tests using this helper judge by the returned
        // number, the file and m_errors.
        return DownloadFile(url, local, abort, progress, nullptr, m_errors.Show());
    }

    static HttpTestServer* s_server;
    TempDir m_dir;
    ErrorRecorder m_errors;
};

HttpTestServer* HttpDownload::s_server = nullptr;

// What a download leaves under the local name. Absent and Empty are kept apart because they show
// whether the file was created at all before the download ended.
enum class LocalFile { Absent, Empty, Body, Partial };

struct AnswerCase {
    const char* path;
    int expected;
    LocalFile file;
};

} // namespace

// What the server answers decides the code and what lands on disk; none of
// these shows an error.
TEST_F(HttpDownload, ServerAnswersGiveTheirCodes)
{
    // Of the plain statuses, 200 alone counts as success: even 201 is returned as it stands and
    // creates no file. A missing length still leaves an empty file, whereas an answer with no
    // usable status leaves none.
    const AnswerCase cases[] = {
        {"/ftp/SCDB/TW_ULDB.bin", 200, LocalFile::Body},
        {"/status/404", 404, LocalFile::Absent},
        {"/redirect?/ftp/SCDB/TW_ULDB.bin", 200, LocalFile::Body},
        {"/redirect?/status/404", 404, LocalFile::Absent},
        {"/status/500", 500, LocalFile::Absent},
        {"/status/201", 201, LocalFile::Absent},
        {"/nolength", DOWNLOAD_NO_CONTENT_LENGTH, LocalFile::Empty},
        // Known missing as the head ends: the stalled body is not waited for.
        {"/nolength-stall", DOWNLOAD_NO_CONTENT_LENGTH, LocalFile::Empty},
        {"/no-status", DOWNLOAD_NO_STATUS, LocalFile::Absent},
        {"/bad-status", DOWNLOAD_NO_STATUS, LocalFile::Absent},
        {"/short", DOWNLOAD_SIZE_MISMATCH, LocalFile::Partial},
        {"/empty", 200, LocalFile::Empty},
    };
    for (const AnswerCase& c : cases) {
        SCOPED_TRACE(c.path);
        std::string local = m_dir / "out.bin";
        // A failing status leaves an existing file in place, so without this the body from the 200
        // row would still be there when the 404 row expects no file.
        std::filesystem::remove(local);
        EXPECT_EQ(Download(Server().Url(c.path), local), c.expected);
        switch (c.file) {
        case LocalFile::Absent:
            EXPECT_FALSE(std::filesystem::exists(local));
            break;
        case LocalFile::Empty:
            EXPECT_EQ(ReadTextFile(local), "");
            break;
        case LocalFile::Body:
            EXPECT_EQ(ReadTextFile(local), kBody);
            break;
        case LocalFile::Partial:
            // The 100 bytes that arrived before the body ended too early stay on disk; the
            // mismatch is told by the code and does not delete them.
            EXPECT_EQ(ReadTextFile(local), std::string(100, 'x'));
            break;
        }
    }
    EXPECT_TRUE(m_errors.Texts().empty());
}

TEST_F(HttpDownload, TheRequestIsAnHttp10GetWithTheProgramsHeaders)
{
    std::string local = m_dir / "headers.txt";
    // The server answers this path with the request it received, so the downloaded file is the
    // request text itself.
    ASSERT_EQ(Download(Server().Url("/headers"), local), 200);
    std::string request = ReadTextFile(local);
    // With a start position of 0, rfind can match only at the very beginning, so the result is 0
    // or npos. This makes it a prefix test for the request line.
    EXPECT_EQ(request.rfind("GET /headers HTTP/1.0\r\n", 0), 0u) << request;
    EXPECT_NE(request.find("Accept: text/html,application/xhtml+xml,application/xml;q=0.9,image/webp,*/*;q=0.8"),
              std::string::npos);
    EXPECT_NE(request.find("User-Agent: net_tests"), std::string::npos);
}

TEST_F(HttpDownload, AFailingStatusLeavesAnExistingFileAlone)
{
    std::string local = m_dir / "TW_ULDB.bin";
    WriteTextFile(local, "yesterday's data");
    EXPECT_EQ(Download(Server().Url("/status/404"), local), 404);
    EXPECT_EQ(ReadTextFile(local), "yesterday's data");
    // A 200 replaces it.
    EXPECT_EQ(Download(Server().Url("/ftp/SCDB/TW_ULDB.bin"), local), 200);
    EXPECT_EQ(ReadTextFile(local), kBody);
}

// A 200 replaces the old file at once, even when no body byte follows.
TEST_F(HttpDownload, AFailureAfterTheStatusLeavesTheOldFileReplaced)
{
    std::string local = m_dir / "TW_ULDB.bin";
    WriteTextFile(local, "yesterday's data");
    // The head has arrived and the reset comes afterwards, so curl reports a receive error. Unlike
    // a body that merely ends short, this end is shown to the user, once.
    EXPECT_EQ(Download(Server().Url("/reset-after-head"), local), DOWNLOAD_TRANSPORT_ERROR_BASE + CURLE_RECV_ERROR);
    EXPECT_EQ(ReadTextFile(local), "");
    EXPECT_EQ(m_errors.Texts().size(), 1u);
}

// Neither a missing folder nor a full disk passes for a network failure, and
// the system's own word for the failure comes with it.
TEST_F(HttpDownload, ALocalFileFailureHasACodeOfItsOwn)
{
    std::filesystem::create_directory(m_dir / "a-folder");
    // Each path fails in a different way: a missing parent folder gives ENOENT, a directory opened
    // for writing gives EISDIR, and /dev/full opens normally but refuses the write with ENOSPC.
    const std::pair<std::string, int> cases[] = {
        {m_dir / "missing/out.bin", ENOENT},
        {m_dir / "a-folder", EISDIR},
        {"/dev/full", ENOSPC},
    };
    for (const auto& [local, error] : cases) {
        SCOPED_TRACE(local);
        // A fresh outcome for each case keeps an errno from the previous one from satisfying the
        // check.
        DownloadOutcome outcome;
        EXPECT_EQ(DownloadFile(Server().Url("/ftp/SCDB/TW_ULDB.bin"), local, nullptr, {}, &outcome, m_errors.Show()),
                  DOWNLOAD_LOCAL_FILE_FAILED);
        EXPECT_EQ(outcome.end.kind, DownloadEnd::Kind::LocalFileFailed);
        EXPECT_EQ(outcome.end.error, error);
    }
    EXPECT_TRUE(m_errors.Texts().empty());
}

// Each end of a download is told as its own number; the ones users read in
// the manual stay what they were.
TEST(DownloadResultCodes, EachEndHasItsOwnNumber)
{
    using Kind = DownloadEnd::Kind;
    // A transport failure is 12000 plus curl's code, so CURLE_RECV_ERROR (56) becomes 12056. A
    // local file failure with ENOSPC gives -1, not the -28 of the NoSpace kind; the errno itself
    // is found in the end's error field.
    const std::pair<DownloadEnd, int> cases[] = {
        {DownloadEnd::Of(Kind::Complete), 200},  {DownloadEnd::Of(Kind::SizeMismatch), 1},
        {DownloadEnd::Of(Kind::Unreachable), 2}, {DownloadEnd::OfStatus(404), 404},
        {DownloadEnd::Of(Kind::NoStatus), 0},    {DownloadEnd::Of(Kind::NoContentLength), 12150},
        {DownloadEnd::Of(Kind::TooLarge), -27},  {DownloadEnd::Of(Kind::NoSpace), -28},
        {DownloadEnd::OfLocalFile(ENOSPC), -1},  {DownloadEnd::OfTransport(CURLE_RECV_ERROR), 12000 + CURLE_RECV_ERROR},
    };
    for (const auto& [end, code] : cases) {
        SCOPED_TRACE(code);
        EXPECT_EQ(DownloadResultCode(end), code);
    }
}

// A refused connection is not waited out like a silent one (the connect limit
// is 2 s); the time it took is recorded, the speed is the benchmark's.
TEST_F(HttpDownload, NothingListeningGivesTwo)
{
    std::string local = m_dir / "out.bin";
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(Download("http://127.0.0.1:" + std::to_string(FreeLoopbackPort()) + "/ftp/x.bin", local),
              DOWNLOAD_UNREACHABLE);
    ExpectNoHang("refused_download", std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
    EXPECT_FALSE(std::filesystem::exists(local));
    EXPECT_TRUE(m_errors.Texts().empty());
}

TEST_F(HttpDownload, AnUntrustedCertificateFailsAndIsShown)
{
    // An SSL_CERT_FILE inherited from the environment would influence which certificates are
    // accepted, so the test controls it itself.
    ScopedEnv noBundle("SSL_CERT_FILE", nullptr);
    std::string local = m_dir / "out.bin";
    EXPECT_EQ(Download(Server().Url("/ftp/SCDB/TW_ULDB.bin", "https"), local),
              DOWNLOAD_TRANSPORT_ERROR_BASE + CURLE_PEER_FAILED_VERIFICATION);
    // Verification fails during the TLS handshake, before there is an HTTP status, so the local
    // file is never created.
    EXPECT_FALSE(std::filesystem::exists(local));
    // ASSERT rather than EXPECT, because the next line indexes the first text.
    ASSERT_EQ(m_errors.Texts().size(), 1u);
    EXPECT_NE(m_errors.Texts()[0].find("certificate"), std::string::npos) << m_errors.Texts()[0];
}

TEST_F(HttpDownload, ATrustedCaThroughSslCertFileSucceeds)
{
    ScopedEnv bundle("SSL_CERT_FILE", Server().CaFile().c_str());
    std::string local = m_dir / "out.bin";
    EXPECT_EQ(Download(Server().Url("/ftp/SCDB/TW_ULDB.bin", "https"), local), 200);
    EXPECT_EQ(ReadTextFile(local), kBody);
    // Once the handshake succeeds, an HTTP status is returned over TLS just as over plain HTTP,
    // and is not shown as an error.
    EXPECT_EQ(Download(Server().Url("/status/404", "https"), local), 404);
    EXPECT_TRUE(m_errors.Texts().empty());
}

TEST_F(HttpDownload, TheHostNameIsCheckedAgainstTheCertificate)
{
    // The certificate names 127.0.0.1 only; "localhost" reaches the same server.
    ScopedEnv bundle("SSL_CERT_FILE", Server().CaFile().c_str());
    std::string url =
        "https://localhost:" + Server().Host().substr(Server().Host().find(':') + 1) + "/ftp/SCDB/TW_ULDB.bin";
    // The CA is accepted here, so the name is what fails. Curl reports this with the same code as
    // an untrusted certificate.
    EXPECT_EQ(Download(url, m_dir / "out.bin"), DOWNLOAD_TRANSPORT_ERROR_BASE + CURLE_PEER_FAILED_VERIFICATION);
    EXPECT_EQ(m_errors.Texts().size(), 1u);
}

TEST_F(HttpDownload, TheAbortFlagStopsAStalledTransferSilently)
{
    // Written by the aborter thread while the transfer reads it, hence atomic. It is declared
    // before the thread, which holds a reference to it.
    std::atomic<BOOL> abort{FALSE};
    std::thread aborter([&abort] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        abort = TRUE;
    });
    auto start = std::chrono::steady_clock::now();
    int result = Download(Server().Url("/stall"), m_dir / "out.bin", &abort);
    // The thread must be joined before its object is destroyed, or std::terminate is called.
    aborter.join();
    EXPECT_EQ(result, DOWNLOAD_TRANSPORT_ERROR_BASE + CURLE_ABORTED_BY_CALLBACK);
    // Well inside the stall limit (60 s), which would end it otherwise.
    ExpectNoHang("aborted_download", std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
    // The bytes received before the stall remain in the file after the abort.
    EXPECT_EQ(ReadTextFile(m_dir / "out.bin"), std::string(10, 'y'));
    EXPECT_TRUE(m_errors.Texts().empty());
}

// What the front ends draw their bar from: the length first, then positions
// that only rise and end at it; an answer without a length reports nothing.
TEST_F(HttpDownload, ProgressRisesToTheAnnouncedLength)
{
    struct ProgressCase {
        const char* path;
        long long length; // -1: no progress at all
        int expected;
    };
    const ProgressCase cases[] = {
        {"/large/3000000", 3000000, 200},
        {"/ftp/SCDB/TW_ULDB.bin", static_cast<long long>(kBody.size()), 200},
        {"/empty", 0, 200},
        {"/nolength", -1, DOWNLOAD_NO_CONTENT_LENGTH},
        {"/status/404", -1, 404},
    };
    for (const ProgressCase& c : cases) {
        SCOPED_TRACE(c.path);
        // Every progress call in order, as received bytes and total length; for the small file the
        // first is (0, 19) and the last (19, 19).
        std::vector<std::pair<long long, long long>> calls;
        const int result =
            Download(Server().Url(c.path), m_dir / "out.bin", nullptr,
                     [&](long long received, long long length) { calls.emplace_back(received, length); });
        EXPECT_EQ(result, c.expected);
        if (c.length < 0) {
            EXPECT_TRUE(calls.empty());
            continue;
        }
        // front() and back() need at least one call. For the empty file both must be (0, 0), which
        // a single call can satisfy.
        ASSERT_FALSE(calls.empty());
        EXPECT_EQ(calls.front(), std::make_pair(0LL, c.length));
        EXPECT_EQ(calls.back(), std::make_pair(c.length, c.length));
        // Starts at 1 to compare each call with the one before it. Equal positions are accepted,
        // but the total must stay the same throughout.
        for (std::size_t i = 1; i < calls.size(); ++i) {
            EXPECT_GE(calls[i].first, calls[i - 1].first);
            EXPECT_EQ(calls[i].second, c.length);
        }
    }
}
