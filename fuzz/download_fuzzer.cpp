// Serves the input as the whole reply (status line, headers and body) of a
// loopback HTTP server and fetches it with the real download: no crash, no
// hang, and a success only with the local file written.
#include "net/HttpDownload.h"

#include "fuzz/FuzzSupport.h"

#include <arpa/inet.h>
#include <cstdint>
#include <cstdlib>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <string_view>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {

constexpr int kRequestWaitMs = 1000;

// Listens on a free port of 127.0.0.1 for the whole fuzzing run.
class LoopbackListener {
public:
    LoopbackListener()
    {
        m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (m_fd < 0 || ::bind(m_fd, reinterpret_cast<sockaddr*>(&address), length) != 0 || ::listen(m_fd, 16) != 0 ||
            ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            std::abort();
        m_port = ntohs(address.sin_port);
    }

    int Fd() const { return m_fd; }
    std::string Url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(m_port) + path; }

private:
    int m_fd = -1;
    int m_port = 0;
};

// Reads a request up to its blank line; false when the peer only connected
// (the download's reachability probe) or sent nothing in time.
bool ReadRequest(int fd)
{
    std::string request;
    char buffer[4096];
    while (request.find("\r\n\r\n") == std::string::npos) {
        pollfd waiting{fd, POLLIN, 0};
        if (::poll(&waiting, 1, kRequestWaitMs) != 1)
            return false;
        ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0)
            return false;
        request.append(buffer, static_cast<std::size_t>(n));
    }
    return true;
}

void SendAll(int fd, std::string_view reply)
{
    timeval limit{1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    while (!reply.empty()) {
        ssize_t n = ::send(fd, reply.data(), reply.size(), MSG_NOSIGNAL);
        if (n <= 0)
            return;
        reply.remove_prefix(static_cast<std::size_t>(n));
    }
}

// Answers every request with the same reply until stopFd becomes readable;
// each connection ends after one reply.
void Serve(int listenFd, std::string_view reply, int stopFd)
{
    for (;;) {
        pollfd waiting[2] = {{listenFd, POLLIN, 0}, {stopFd, POLLIN, 0}};
        if (::poll(waiting, 2, -1) < 1 || (waiting[1].revents & POLLIN) != 0)
            return;
        int fd = ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            continue;
        if (ReadRequest(fd)) {
            SendAll(fd, reply);
            ::shutdown(fd, SHUT_WR);
        }
        ::close(fd);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const LoopbackListener listener;
    const std::filesystem::path local = FuzzWorkFolder() / "TW_ULDB.bin";
    const std::string_view reply(reinterpret_cast<const char*>(data), size);

    const int stopFd = ::eventfd(0, EFD_CLOEXEC);
    if (stopFd < 0)
        std::abort();
    std::thread server(Serve, listener.Fd(), reply, stopFd);
    // The replies' transport errors are what is fuzzed: none is shown.
    int result = DownloadFile(listener.Url("/ftp/SCDB/TW_ULDB.bin"), local.string(), nullptr, {}, nullptr,
                              [](const std::string&) {});
    ::eventfd_write(stopFd, 1);
    server.join();
    ::close(stopFd);

    std::error_code error;
    if (result == 200 && !std::filesystem::is_regular_file(local, error))
        std::abort();
    std::filesystem::remove(local, error);
    return 0;
}
