#include "net/FileDigest.h"

#include <openssl/evp.h>

#include <cerrno>
#include <memory>
#include <unistd.h>
#include <vector>

namespace {

using DigestContext = std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)>;

DigestContext NewContext()
{
    DigestContext context(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    if (context && EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1)
        context.reset();
    return context;
}

std::optional<std::string> HexDigest(EVP_MD_CTX* context)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(context, digest, &length) != 1)
        return std::nullopt;
    static const char kHex[] = "0123456789abcdef";
    std::string hex;
    for (unsigned int i = 0; i < length; ++i) {
        hex += kHex[digest[i] >> 4];
        hex += kHex[digest[i] & 0x0f];
    }
    return hex;
}

} // namespace

std::optional<std::string> Sha256OfFile(int fd)
{
    DigestContext context = NewContext();
    if (!context)
        return std::nullopt;
    std::vector<unsigned char> block(1 << 20);
    off_t offset = 0;
    for (;;) {
        const ssize_t n = ::pread(fd, block.data(), block.size(), offset);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return std::nullopt;
        if (n == 0)
            break;
        if (EVP_DigestUpdate(context.get(), block.data(), static_cast<std::size_t>(n)) != 1)
            return std::nullopt;
        offset += n;
    }
    return HexDigest(context.get());
}

std::string Sha256OfText(const std::string& text)
{
    DigestContext context = NewContext();
    if (!context || EVP_DigestUpdate(context.get(), text.data(), text.size()) != 1)
        return {};
    return HexDigest(context.get()).value_or(std::string());
}
