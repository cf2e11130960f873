#pragma once
// The SHA-256 of a download's bytes, to tell a kept file or part from one
// changed behind its record's back.
#include <memory>
#include <string>

struct evp_md_ctx_st;

// A SHA-256 taken over bytes as they come; the digest so far can be read at
// any time (a cut transfer's record names the bytes it holds).
class Sha256Digest {
public:
    Sha256Digest();
    ~Sha256Digest();
    Sha256Digest(const Sha256Digest& other);
    Sha256Digest& operator=(const Sha256Digest& other);

    void Add(const void* data, std::size_t size);
    // The first length bytes of the open file fd, from its start (its file
    // position is left alone); false when they cannot all be read.
    bool AddFile(int fd, long long length);
    // Lower-case hex of the digest of every byte added so far.
    std::string Hex() const;

private:
    struct Free {
        void operator()(evp_md_ctx_st* context) const;
    };
    std::unique_ptr<evp_md_ctx_st, Free> m_context;
    bool m_failed = false;
};

// The same of a text in memory.
std::string Sha256OfText(const std::string& text);
