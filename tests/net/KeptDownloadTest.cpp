// Downloads kept in the staging folder and asked about again: against the
// local test server, which serves validators, conditional answers and ranges
// as a web server does, or wrongly in the ways scripts/fenrow_http.py lists.
#include "net/DownloadRecord.h"
#include "net/FileDigest.h"
#include "net/HttpDownload.h"

#include "support/HttpTestServer.h"
#include "support/NetFixtures.h"

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <thread>
#include <utility>
#include <vector>

namespace fs = std::filesystem;

namespace {

const std::string kPath = "ftp/Ro_RES/RO_RES.rar";
constexpr long long kLength = 300000;
constexpr long long kHalf = kLength / 2;

// Bytes that differ from one position to the next, so that a part put in the
// wrong place shows.
std::string Body(long long length, int seed)
{
    std::string body(static_cast<std::size_t>(length), '\0');
    for (std::size_t i = 0; i < body.size(); ++i)
        body[i] = static_cast<char>((i * 7 + i / 251 + static_cast<std::size_t>(seed)) % 256);
    return body;
}

using Way = DownloadOutcome::Way;

struct Fetch {
    int result = 0;
    DownloadOutcome outcome;
    std::vector<std::pair<long long, long long>> progress;
    std::vector<HttpTestServer::Answer> answers; // the server's answers to this call
};

class KeptDownloads : public ::testing::Test {
protected:
    KeptDownloads()
    {
        m_server.AddFile(kPath, Body(kLength, 1));
        // An hour old, so that a Last-Modified alone may resume a file too.
        fs::last_write_time(ServedFile(), fs::file_time_type::clock::now() - std::chrono::hours(1));
    }

    std::string ServedFile() const { return m_server.Root() / kPath; }
    std::string Url() const { return m_server.Url("/" + kPath, m_scheme); }
    std::string Local() const { return m_dir / "RO_RES.rar"; }
    // The first half kept, as a cut transfer leaves it: its record (when
    // the server gave something to record) describes the half's bytes.
    void KeepHalf() const
    {
        fs::resize_file(Local(), kHalf);
        std::optional<DownloadRecord> record = DownloadRecord::Read(Local());
        if (!record)
            return;
        record->kept = kHalf;
        record->sha256 = Sha256OfText(ReadTextFile(Local()));
        ASSERT_TRUE(record->Write(Local()));
    }
    void Break(const std::string& fault) const { m_server.AddFile(kPath + ".fault", fault); }
    void Mend() const { fs::remove(ServedFile() + ".fault"); }

    Fetch Download()
    {
        const std::size_t before = m_server.Answers().size();
        Fetch fetch;
        fetch.result = DownloadFile(
            Url(), Local(), nullptr,
            [&](long long received, long long length) { fetch.progress.emplace_back(received, length); },
            &fetch.outcome, m_errors.Show());
        // Each answer is logged once its handler is done; the last may trail the client a little.
        std::vector<HttpTestServer::Answer> answers = m_server.Answers();
        for (int waited = 0; answers.size() < m_server.Requests().size() && waited < 2000; waited += 20) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            answers = m_server.Answers();
        }
        fetch.answers.assign(answers.begin() + static_cast<long>(before), answers.end());
        return fetch;
    }

    static std::vector<int> Statuses(const Fetch& fetch)
    {
        std::vector<int> statuses;
        for (const auto& answer : fetch.answers)
            statuses.push_back(answer.status);
        return statuses;
    }

    HttpTestServer m_server;
    ScopedEnv m_bundle{"SSL_CERT_FILE", m_server.CaFile().c_str()};
    std::string m_scheme = "http";
    TempDir m_dir;
    ErrorRecorder m_errors;
};

enum class Kept { Complete, Half };

struct AnswerCase {
    const char* what;
    const char* firstFault; // while the file is first fetched ("": served right)
    const char* fault;      // while it is asked about again
    Kept kept;
    std::vector<int> statuses;
    Way way;
    bool startedOver;
    long long sentInTheEnd;  // body bytes of the last answer
    long long firstPosition; // where the progress starts
    bool recordAfter;
};

} // namespace

// What the server answers about a kept file decides what is fetched; only a
// 206 that continues the kept part is appended to, anything else starts the
// file over, and the file always ends as the server's.
TEST_F(KeptDownloads, EachServerAnswerIsUsedOnlyWhereItFits)
{
    const AnswerCase cases[] = {
        {"304 with a complete copy", "", "", Kept::Complete, {304}, Way::Unchanged, false, 0, kLength, true},
        {"304 with a short kept copy", "", "not-modified", Kept::Half, {304, 200}, Way::Whole, true, kLength, 0, true},
        {"206 right", "", "", Kept::Half, {206}, Way::Resumed, false, kLength - kHalf, kHalf, true},
        {"206 starting elsewhere", "", "range-wrong-start", Kept::Half, {206, 200}, Way::Whole, true, kLength, 0, true},
        {"206 of another length", "", "range-wrong-total", Kept::Half, {206, 200}, Way::Whole, true, kLength, 0, true},
        {"200 to a range request", "", "range-ignored", Kept::Half, {200}, Way::Whole, false, kLength, 0, true},
        {"416", "", "range-416", Kept::Half, {416, 200}, Way::Whole, true, kLength, 0, true},
        {"no validators any more", "", "no-validators", Kept::Complete, {200}, Way::Whole, false, kLength, 0, false},
        {"no validators, a short copy",
         "no-validators",
         "no-validators",
         Kept::Half,
         {200},
         Way::Whole,
         false,
         kLength,
         0,
         false},
        {"a weak ETag: a complete copy",
         "weak-etag",
         "weak-etag",
         Kept::Complete,
         {304},
         Way::Unchanged,
         false,
         0,
         kLength,
         true},
        {"a weak ETag cannot resume", "weak-etag", "weak-etag", Kept::Half, {200}, Way::Whole, false, kLength, 0, true},
        {"Last-Modified alone: a complete copy",
         "last-modified",
         "last-modified",
         Kept::Complete,
         {304},
         Way::Unchanged,
         false,
         0,
         kLength,
         true},
        {"Last-Modified alone resumes",
         "last-modified",
         "last-modified",
         Kept::Half,
         {206},
         Way::Resumed,
         false,
         kLength - kHalf,
         kHalf,
         true},
    };
    const std::string body = Body(kLength, 1);
    for (const AnswerCase& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove(Local());
        DownloadRecord::Forget(Local());
        Break(c.firstFault);
        ASSERT_EQ(Download().result, 200);
        if (c.kept == Kept::Half)
            KeepHalf();
        Break(c.fault);

        const Fetch fetch = Download();
        EXPECT_EQ(fetch.result, 200);
        EXPECT_TRUE(ReadTextFile(Local()) == body) << "the file is not the server's";
        EXPECT_EQ(Statuses(fetch), c.statuses);
        EXPECT_EQ(fetch.outcome.way, c.way);
        EXPECT_EQ(fetch.outcome.startedOver, c.startedOver);
        if (c.way == Way::Resumed) {
            EXPECT_EQ(fetch.outcome.resumedAt, kHalf);
        }
        ASSERT_FALSE(fetch.answers.empty());
        EXPECT_EQ(fetch.answers.back().bytes, c.sentInTheEnd);
        // The bar counts the whole file: it starts where the file starts and ends at its length.
        ASSERT_FALSE(fetch.progress.empty());
        EXPECT_EQ(fetch.progress.front(), std::make_pair(c.firstPosition, kLength));
        EXPECT_EQ(fetch.progress.back(), std::make_pair(kLength, kLength));
        EXPECT_EQ(DownloadRecord::Read(Local()).has_value(), c.recordAfter);
    }
    EXPECT_TRUE(m_errors.Texts().empty());
}

// The server closes the connection half way: the part and its record stay,
// and the next call fetches exactly the rest.
TEST_F(KeptDownloads, ACutDownloadResumesWhereItStopped)
{
    for (const char* scheme : {"http", "https"}) {
        SCOPED_TRACE(scheme);
        m_scheme = scheme;
        fs::remove(Local());
        Break("close-mid-body");
        Fetch cut = Download();
        // Over TLS the close without a closing alert is a receive error.
        EXPECT_TRUE(cut.result == DOWNLOAD_SIZE_MISMATCH ||
                    cut.result == DOWNLOAD_TRANSPORT_ERROR_BASE + CURLE_RECV_ERROR)
            << cut.result;
        EXPECT_EQ(fs::file_size(Local()), static_cast<std::uintmax_t>(kHalf));
        ASSERT_TRUE(DownloadRecord::Read(Local()));
        EXPECT_EQ(DownloadRecord::Read(Local())->length, kLength);

        Mend();
        Fetch resumed = Download();
        EXPECT_EQ(resumed.result, 200);
        EXPECT_TRUE(ReadTextFile(Local()) == Body(kLength, 1)) << "the file is not the server's";
        ASSERT_EQ(Statuses(resumed), std::vector<int>{206});
        EXPECT_EQ(resumed.answers[0].bytes, kLength - kHalf);
        EXPECT_EQ(resumed.outcome.way, Way::Resumed);
        EXPECT_EQ(resumed.progress.front(), std::make_pair(kHalf, kLength));

        // Complete now: the next call only asks.
        Fetch again = Download();
        EXPECT_EQ(Statuses(again), std::vector<int>{304});
        EXPECT_EQ(again.outcome.way, Way::Unchanged);
    }
}

// A program killed half way leaves more bytes than its record last named:
// those after the recorded ones are not trusted, the rest is asked for from
// where the record ends.
TEST_F(KeptDownloads, AKilledDownloadResumesWhereItsRecordEnds)
{
    ASSERT_EQ(Download().result, 200);
    std::optional<DownloadRecord> record = DownloadRecord::Read(Local());
    ASSERT_TRUE(record);
    const std::string body = Body(kLength, 1);
    WriteTextFile(Local(), body.substr(0, kHalf) + std::string(1000, '?'));
    record->kept = kHalf;
    record->sha256 = Sha256OfText(body.substr(0, kHalf));
    ASSERT_TRUE(record->Write(Local()));

    const Fetch fetch = Download();
    EXPECT_EQ(fetch.result, 200);
    EXPECT_EQ(Statuses(fetch), std::vector<int>{206});
    EXPECT_EQ(fetch.outcome.resumedAt, kHalf);
    EXPECT_TRUE(ReadTextFile(Local()) == body) << "the file is not the server's";
    EXPECT_EQ(DownloadRecord::Read(Local())->kept, kLength);
}

// While a large file streams, its record is renewed every 8 MiB with the
// digest of what is written by then: what a killed program leaves.
TEST_F(KeptDownloads, ARecordFollowsALongTransfer)
{
    constexpr long long kLarge = 12LL * 1024 * 1024;
    m_server.AddFile(kPath, Body(kLarge, 3));
    std::optional<DownloadRecord> midway;
    std::string written;
    const int result = DownloadFile(
        Url(), Local(), nullptr,
        [&](long long received, long long) {
            if (midway || received < 10LL * 1024 * 1024)
                return;
            // The record is renewed behind the writer, by the digest's own
            // thread: the transfer waits here until it has come by.
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            for (midway = DownloadRecord::Read(Local());
                 (!midway || midway->kept < 8LL * 1024 * 1024) && std::chrono::steady_clock::now() < deadline;
                 midway = DownloadRecord::Read(Local()))
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            written = ReadTextFile(Local());
        },
        nullptr, m_errors.Show());
    EXPECT_EQ(result, 200);
    ASSERT_TRUE(midway);
    EXPECT_GE(midway->kept, 8LL * 1024 * 1024);
    EXPECT_LE(midway->kept, static_cast<long long>(written.size()));
    EXPECT_EQ(midway->length, kLarge);
    EXPECT_EQ(midway->sha256, Sha256OfText(written.substr(0, static_cast<std::size_t>(midway->kept))));
    EXPECT_EQ(DownloadRecord::Read(Local())->kept, kLarge);
}

// A cut part of a file that has changed since is not continued: If-Range
// makes the server send the new file whole, which replaces the part.
TEST_F(KeptDownloads, APartOfAnOlderFileIsReplacedByTheNewOne)
{
    Break("close-mid-body");
    ASSERT_EQ(Download().result, DOWNLOAD_SIZE_MISMATCH);
    Mend();
    m_server.AddFile(kPath, Body(kLength, 2));

    Fetch fetch = Download();
    EXPECT_EQ(fetch.result, 200);
    EXPECT_TRUE(ReadTextFile(Local()) == Body(kLength, 2)) << "the file is not the server's";
    EXPECT_EQ(Statuses(fetch), std::vector<int>{200});
    EXPECT_EQ(fetch.outcome.way, Way::Whole);
}

// What the folder keeps does not match its record, or the record cannot be
// trusted: the file is fetched whole, unasked, and a fresh record written.
TEST_F(KeptDownloads, AKeptCopyThatDoesNotMatchItsRecordIsFetchedWhole)
{
    struct Case {
        const char* what;
        std::function<void()> spoil;
        bool distrusted; // the record was good, the file beside it not what it describes
    };
    const std::string body = Body(kLength, 1);
    TempDir elsewhere;
    const Case cases[] = {
        {"the copy longer than recorded", [&] { WriteTextFile(Local(), body + "tail"); }, true},
        {"the copy changed behind its record's back",
         [&] {
             std::string changed = body;
             changed[1000] = static_cast<char>(changed[1000] ^ 1);
             WriteTextFile(Local(), changed);
         },
         true},
        {"the kept part changed behind its record's back",
         [&] {
             KeepHalf();
             std::string changed = ReadTextFile(Local());
             changed[1000] = static_cast<char>(changed[1000] ^ 1);
             WriteTextFile(Local(), changed);
         },
         true},
        {"the copy replaced by a link to the same bytes elsewhere",
         [&] {
             fs::rename(Local(), elsewhere / "copy");
             fs::create_symlink(elsewhere / "copy", Local());
         },
         true},
        {"a record cut short",
         [&] {
             const std::string record = ReadTextFile(DownloadRecord::PathFor(Local()));
             WriteTextFile(DownloadRecord::PathFor(Local()), record.substr(0, record.size() / 2));
         },
         false},
        {"a record with a changed length",
         [&] {
             std::string record = ReadTextFile(DownloadRecord::PathFor(Local()));
             record.replace(record.find("length=300000"), 13, "length=300001");
             WriteTextFile(DownloadRecord::PathFor(Local()), record);
         },
         false},
        {"a record of another address",
         [&] {
             DownloadRecord record = *DownloadRecord::Read(Local());
             record.url = m_server.Url("/ftp/another.bin");
             ASSERT_TRUE(record.Write(Local()));
         },
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(Local());
        ASSERT_EQ(Download().result, 200);
        c.spoil();
        Fetch fetch = Download();
        EXPECT_EQ(fetch.result, 200);
        EXPECT_EQ(Statuses(fetch), std::vector<int>{200});
        EXPECT_EQ(fetch.outcome.way, Way::Whole);
        EXPECT_EQ(fetch.outcome.keptDistrusted, c.distrusted);
        EXPECT_TRUE(ReadTextFile(Local()) == body) << "the file is not the server's";
        EXPECT_FALSE(fs::is_symlink(Local()));
        ASSERT_TRUE(DownloadRecord::Read(Local()));
        EXPECT_EQ(DownloadRecord::Read(Local())->url, Url());
        EXPECT_EQ(DownloadRecord::Read(Local())->sha256, Sha256OfText(body));
    }
    EXPECT_TRUE(ReadTextFile(elsewhere / "copy") == body);
}

// A link planted in the staging folder under the download's name, its
// record's, or the names they are first written under, leads nothing
// elsewhere: the file it points to keeps its bytes, and the download ends as
// the server's file in a regular file of its own.
TEST_F(KeptDownloads, APlantedLinkLeadsNoDownloadElsewhere)
{
    TempDir elsewhere;
    const std::string outside = elsewhere / "unrelated";
    const std::string names[] = {Local(), Local() + ".new", DownloadRecord::PathFor(Local()),
                                 DownloadRecord::PathFor(Local()) + ".new"};
    for (const std::string& planted : names) {
        for (const bool kept : {false, true}) {
            SCOPED_TRACE(planted + (kept ? ", with a kept copy" : ""));
            fs::remove(Local());
            DownloadRecord::Forget(Local());
            if (kept) {
                ASSERT_EQ(Download().result, 200);
            }
            WriteTextFile(outside, "someone else's file");
            fs::remove(planted);
            fs::create_symlink(outside, planted);

            const Fetch fetch = Download();
            EXPECT_EQ(fetch.result, 200);
            EXPECT_EQ(ReadTextFile(outside), "someone else's file");
            EXPECT_FALSE(fs::is_symlink(Local()));
            EXPECT_TRUE(ReadTextFile(Local()) == Body(kLength, 1)) << "the file is not the server's";
            fs::remove(planted);
        }
    }
}

// A record is written only for a regular file of its own: not beside a
// device, and not when the server sends nothing to ask with.
TEST_F(KeptDownloads, NoRecordWithoutSomethingToAskWith)
{
    Break("no-validators");
    ASSERT_EQ(Download().result, 200);
    EXPECT_FALSE(fs::exists(DownloadRecord::PathFor(Local())));
    Mend();
    EXPECT_EQ(DownloadFile(Url(), "/dev/null", nullptr, {}, nullptr, m_errors.Show()), 200);
    EXPECT_FALSE(fs::exists(DownloadRecord::PathFor("/dev/null")));
}
