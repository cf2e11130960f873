/*
 * Gives a test a folder of its own that lives as long as the object, plus helpers that write, read
 * and size files by path. The constructor and WriteTextFile throw on failure, while the destructor
 * drops its errors.
 */
#include "support/TempDir.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

TempDir::TempDir()
{
    std::string pattern = (std::filesystem::temp_directory_path() / "fenrow-test-XXXXXX").string();
    // mkdtemp replaces the X's inside pattern itself, so afterwards pattern holds the real name.
    if (mkdtemp(pattern.data()) == nullptr)
        throw std::runtime_error("cannot make a temporary folder");
    m_path = pattern + "/";
}

TempDir::~TempDir()
{
    std::error_code error;
    // Make read-only leftovers of a test removable first.
    for (auto it = std::filesystem::recursive_directory_iterator(m_path, error);
         !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
        // A folder is handed out before the iterator enters it, so its permissions are opened in
        // time for the next increment.
        std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all, std::filesystem::perm_options::add,
                                     error);
    }
    std::filesystem::remove_all(m_path, error);
}

void WriteTextFile(const std::string& path, const std::string& content)
{
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file << content;
    if (!file)
        throw std::runtime_error("cannot write " + path);
}

std::string ReadTextFile(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    std::ostringstream content;
    // A file that cannot be opened reads as an empty string, just like an empty one.
    content << file.rdbuf();
    return content.str();
}

void WriteSparseFile(const std::string& path, off_t length)
{
    // Emptied first, so that resize_file only extends and old content cannot survive.
    WriteTextFile(path, "");
    std::filesystem::resize_file(path, static_cast<std::uintmax_t>(length));
}
