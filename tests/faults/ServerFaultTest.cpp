// A download server that misbehaves, met through fenrow-cli: every case ends
// with a failed download reported by its code, the card as it was and the
// staging folder holding only what arrived.
#include "faults/FaultRig.h"
#include "support/HangDeadline.h"

#include <chrono>
#include <functional>
#include <future>

namespace {

const std::string kFirmware = "Fw/KRM51app.bin";
const std::string kPoints = "SCDB/TW_ULDB.bin";
const std::string kPointsNv = "SCDB/TW_ULDB_NV.bin";
// The download's stall limit, shortened from its 60 s: the stall cases wait
// seconds for the same outcome.
const std::string kShortStall = "FENROW_STALL_SECONDS=3";
// A run that meets one such stall, on a quiet machine.
constexpr std::chrono::seconds kStallRunQuiet{4};

// How the client meets the server's certificate: with the server's CA file, without it, or with it
// but under a host name the certificate does not cover.
enum class Peer { Trusted, Untrusted, ByWrongName };

struct ServerCase {
    const char* what;
    const char* mode;
    std::function<void(const FaultServer&)> inject;
    HttpTestServer::Options options;
    Peer peer;
    int status;        // the exit status: the flow's result
    std::string shown; // a line the run must print
    // What must be left in the staging folder, by name, from the served files.
    std::function<std::map<std::string, std::string>(const FaultServer&)> staged;
};

struct Outcome {
    CommandResult result;
    std::map<std::string, std::string> card;
    std::map<std::string, std::string> staged;
    std::map<std::string, std::string> expectedStaged;
    std::string log;
    std::chrono::steady_clock::duration elapsed{};
};

Outcome RunCase(const ServerCase& c)
{
    FaultServer server(c.options);
    if (c.inject)
        c.inject(server);
    VirtualCard card;
    PutMarker(card);
    CliRun cli;
    std::string host =
        c.peer == Peer::ByWrongName ? "localhost:" + server.Host().substr(server.Host().rfind(':') + 1) : server.Host();
    std::vector<std::string> environment{server.Trust()};
    if (c.peer == Peer::Untrusted)
        environment = {"-u", "SSL_CERT_FILE"};
    environment.push_back(kShortStall);

    Outcome outcome;
    auto start = std::chrono::steady_clock::now();
    outcome.result = cli.Run(CliArguments(host, card, c.mode), environment);
    outcome.elapsed = std::chrono::steady_clock::now() - start;
    outcome.card = ReadTree(card.Root());
    outcome.staged = WithoutRecords(ReadTree(cli.Staging()));
    if (c.staged)
        outcome.expectedStaged = c.staged(server);
    outcome.log = cli.Log();
    return outcome;
}

// Demands an empty staging folder, unlike a null staged function, which demands nothing.
std::map<std::string, std::string> Nothing(const FaultServer&)
{
    return {};
}

// Used by the certificate cases: the first point file is expected whole and the second not at all,
// so the run fails between the two.
std::map<std::string, std::string> FirstPointFile(const FaultServer& server)
{
    return {{"TW_ULDB.bin", server.File(kPoints)}};
}

std::string Head(const std::string& bytes, size_t length)
{
    return bytes.substr(0, length);
}

} // namespace

class ServerFaults : public RigTest {};

// The stalls take the transfer limit each, so the cases run side by side.
TEST_F(ServerFaults, EachEndsAsAFailedDownloadWithTheCardUntouched)
{
    auto breaking = [](const std::string& path, const std::string& fault) {
        return [=](const FaultServer& server) { server.Break(path, fault); };
    };
    const HttpTestServer::Options expired{.expiredCertificate = true};
    const std::vector<ServerCase> cases = {
        {"closed mid-body",
         "firmware",
         breaking(kFirmware, "close-mid-body"),
         {},
         Peer::Trusted,
         1,
         "下載檔案錯誤，錯誤碼:1",
         [](const FaultServer& s) {
             auto body = s.File(kFirmware);
             return std::map<std::string, std::string>{{"KRM51app.bin", Head(body, body.size() / 2)}};
         }},
        {"a length above the body's",
         "firmware",
         breaking(kFirmware, "long-length"),
         {},
         Peer::Trusted,
         1,
         "下載檔案錯誤，錯誤碼:1",
         [](const FaultServer& s) {
             return std::map<std::string, std::string>{{"KRM51app.bin", s.File(kFirmware)}};
         }},
        {"a stall after the head",
         "firmware",
         breaking(kFirmware, "stall-body"),
         {},
         Peer::Trusted,
         1,
         "下載檔案錯誤，錯誤碼:12028",
         [](const FaultServer& s) {
             return std::map<std::string, std::string>{{"KRM51app.bin", Head(s.File(kFirmware), 10)}};
         }},
        {"no answer to the request",
         "firmware",
         breaking(kFirmware, "stall-head"),
         {},
         Peer::Trusted,
         1,
         "下載檔案錯誤，錯誤碼:12028",
         Nothing},
        {"a trickle of a byte per half second",
         "firmware",
         breaking(kFirmware, "trickle"),
         {},
         Peer::Trusted,
         1,
         "下載檔案錯誤，錯誤碼:12028",
         nullptr},
        {"500",
         "firmware",
         [](const FaultServer& s) { s.Answer(kFirmware, 500); },
         {},
         Peer::Trusted,
         1,
         "下載檔案錯誤，錯誤碼:500",
         Nothing},
        {"an untrusted certificate",
         "points",
         nullptr,
         {},
         Peer::Untrusted,
         1,
         "下載檔案錯誤，錯誤碼:12060",
         FirstPointFile},
        {"an expired certificate", "points", nullptr, expired, Peer::Trusted, 1, "下載檔案錯誤，錯誤碼:12060",
         FirstPointFile},
        {"a certificate for another name",
         "points",
         nullptr,
         {},
         Peer::ByWrongName,
         1,
         "下載檔案錯誤，錯誤碼:12060",
         FirstPointFile},
    };
    std::vector<std::future<Outcome>> running;
    running.reserve(cases.size());
    for (const auto& c : cases)
        running.push_back(std::async(std::launch::async, RunCase, std::cref(c)));

    for (size_t i = 0; i < cases.size(); ++i) {
        const auto& c = cases[i];
        SCOPED_TRACE(c.what);
        Outcome outcome = running[i].get();
        const std::string& output = outcome.result.output;
        EXPECT_EQ(outcome.result.status, c.status) << output;
        EXPECT_TRUE(Contains(output, c.shown)) << output;
        EXPECT_TRUE(Contains(output, "請確認網路連線或請洽客服人員!")) << output;
        EXPECT_TRUE(Contains(outcome.log, "Failed to download file,the error code is ")) << outcome.log;
        EXPECT_EQ(outcome.card, kMarkedCard);
        if (c.staged) {
            EXPECT_EQ(outcome.staged, outcome.expectedStaged);
        }
        // Each ends by itself: at most one stall limit (3 s here) and a run.
        ExpectNoHang(c.what, outcome.elapsed, kStallRunQuiet);
    }
}

// The transport errors show their own description before the code.
TEST_F(ServerFaults, CertificateFailuresSayWhatIsWrong)
{
    FaultServer server;
    // The expired certificate needs a server of its own, since the options are fixed when a server
    // is built.
    FaultServer expiredServer({.expiredCertificate = true});
    VirtualCard card;
    CliRun cli;
    struct Case {
        std::string host;
        std::vector<std::string> environment;
        const char* said;
    } cases[] = {
        {server.Host(), {"-u", "SSL_CERT_FILE"}, "certificate"},
        {expiredServer.Host(), {expiredServer.Trust()}, "expired"},
        {"localhost:" + server.Host().substr(server.Host().rfind(':') + 1), {server.Trust()}, "localhost"},
    };
    // The runs follow one another on the same card and program folder, so a later one starts with
    // what the earlier ones staged. Only the wording is checked, which does not depend on that.
    for (const auto& c : cases) {
        auto run = cli.Run(CliArguments(c.host, card, "points"), c.environment);
        EXPECT_TRUE(Contains(run.output, c.said)) << run.output;
    }
}

// A body longer than its declared length is cut at that length, as any HTTP
// client reads it: the server's length is the only one there is.
TEST_F(ServerFaults, ALengthBelowTheBodysCutsTheFile)
{
    FaultServer server;
    server.Break(kFirmware, "short-length");
    VirtualCard card;
    CliRun cli;
    auto run = cli.Run(CliArguments(server.Host(), card, "firmware"), {server.Trust()});
    EXPECT_EQ(run.status, 0) << run.output;
    auto body = server.File(kFirmware);
    // The cut file passes as complete and reaches the card: an image of 2097152 bytes arrives as
    // 2096152. A missing file would read as an empty string here and fail the comparison.
    EXPECT_EQ(ReadTree(card.Root())["KRM51app.bin"], Head(body, body.size() - 1000));
}

// Nothing listening: the reachability check fails at once with 2.
TEST_F(ServerFaults, NothingListeningFailsAtOnce)
{
    VirtualCard card;
    PutMarker(card);
    CliRun cli;
    auto start = std::chrono::steady_clock::now();
    auto run = cli.Run(CliArguments("127.0.0.1:9", card, "points"));
    ExpectNoHang("refused_run", std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
    EXPECT_EQ(run.status, 1) << run.output;
    EXPECT_TRUE(Contains(run.output, "下載檔案錯誤，錯誤碼:2")) << run.output;
    EXPECT_EQ(ReadTree(card.Root()), kMarkedCard);
}
