#pragma once
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

// A TCP port on loopback that was free a moment ago (the system's pick),
// or 0 when none could be had. Nothing listens there once it returns; a
// caller that binds it may still lose it to another process first.
inline int FreeLoopbackPort()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    const bool bound = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
                       ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) == 0;
    ::close(fd);
    return bound ? ntohs(address.sin_port) : 0;
}
