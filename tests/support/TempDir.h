#pragma once
#include <string>
#include <sys/types.h>

// A fresh folder under the system's temporary folder, removed with its
// content when the object goes away. Path() ends with '/'.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& Path() const { return m_path; }
    std::string operator/(const std::string& name) const { return m_path + name; }

private:
    std::string m_path;
};

void WriteTextFile(const std::string& path, const std::string& content);
std::string ReadTextFile(const std::string& path);
// A file of that length that holds no data (reading it gives zeros).
void WriteSparseFile(const std::string& path, off_t length);
