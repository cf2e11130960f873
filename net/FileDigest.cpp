/*
 * Computes SHA-256 through an OpenSSL context that one object owns, and gives the result as hex.
 * Bytes enter through Add, which AddFile also uses for each block it reads. One failure flag is
 * shared by all steps: once a call into OpenSSL fails, later bytes are ignored and Hex returns an
 * empty string.
 */
#include "net/FileDigest.h"

#include <openssl/evp.h>

#include <algorithm>
#include <cerrno>
#include <unistd.h>
#include <vector>

void Sha256Digest::Free::operator()(evp_md_ctx_st* context) const
{
    EVP_MD_CTX_free(context);
}

Sha256Digest::Sha256Digest() : m_context(EVP_MD_CTX_new())
{
    m_failed = !m_context || EVP_DigestInit_ex(m_context.get(), EVP_sha256(), nullptr) != 1;
}

Sha256Digest::~Sha256Digest() = default;

Sha256Digest::Sha256Digest(const Sha256Digest& other) : m_context(EVP_MD_CTX_new()), m_failed(other.m_failed)
{
    // The order matters: a failed source or a null new context ends the test before OpenSSL is
    // handed either.
    m_failed = m_failed || !m_context || EVP_MD_CTX_copy_ex(m_context.get(), other.m_context.get()) != 1;
}

Sha256Digest& Sha256Digest::operator=(const Sha256Digest& other)
{
    if (this != &other) {
        m_failed = other.m_failed || EVP_MD_CTX_copy_ex(m_context.get(), other.m_context.get()) != 1;
    }
    return *this;
}

void Sha256Digest::Add(const void* data, std::size_t size)
{
    if (!m_failed && size > 0)
        m_failed = EVP_DigestUpdate(m_context.get(), data, size) != 1;
}

bool Sha256Digest::AddFile(int fd, long long length)
{
    constexpr long long kBlock = 1 << 20;
    std::vector<unsigned char> block(static_cast<std::size_t>(kBlock));
    off_t offset = 0;
    while (offset < length) {
        const auto wanted = static_cast<std::size_t>(std::min<long long>(length - offset, kBlock));
        const ssize_t n = ::pread(fd, block.data(), wanted, offset);
        if (n < 0 && errno == EINTR)
            continue;
        // Zero means the file ended before length bytes. The blocks read until then stay in the
        // digest, so after false it covers only a part.
        if (n <= 0)
            return false;
        Add(block.data(), static_cast<std::size_t>(n));
        offset += n;
    }
    return !m_failed;
}

std::string Sha256Digest::Hex() const
{
    // Read from a copy: the digest goes on taking bytes.
    const Sha256Digest copy(*this);
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (copy.m_failed || EVP_DigestFinal_ex(copy.m_context.get(), digest, &length) != 1)
        return {};
    static const char kHex[] = "0123456789abcdef";
    std::string hex;
    for (unsigned int i = 0; i < length; ++i) {
        // High half first: the byte 0x3f becomes "3f", and 32 bytes become 64 characters.
        hex += kHex[digest[i] >> 4];
        hex += kHex[digest[i] & 0x0f];
    }
    return hex;
}

std::string Sha256OfText(const std::string& text)
{
    Sha256Digest digest;
    digest.Add(text.data(), text.size());
    return digest.Hex();
}
