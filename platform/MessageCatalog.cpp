#include "platform/MessageCatalog.h"

#include <cstdint>
#include <fstream>
#include <iterator>
#include <optional>

namespace {

constexpr std::uint32_t kMagic = 0x950412de;
constexpr std::uint32_t kSwappedMagic = 0xde120495;

// The file's 32-bit words in the byte order its magic number gives.
class WordReader {
public:
    explicit WordReader(std::string_view image) : m_image(image) {}

    bool ReadOrder()
    {
        m_swapped = false;
        const auto magic = Word(0);
        if (!magic || (*magic != kMagic && *magic != kSwappedMagic))
            return false;
        m_swapped = *magic == kSwappedMagic;
        return true;
    }

    std::optional<std::uint32_t> Word(std::size_t offset) const
    {
        if (offset > m_image.size() || m_image.size() - offset < 4)
            return std::nullopt;
        std::uint32_t value = 0;
        for (int i = 0; i < 4; ++i) {
            const auto byte =
                static_cast<std::uint8_t>(m_image[offset + static_cast<std::size_t>(m_swapped ? i : 3 - i)]);
            value = value << 8 | byte;
        }
        return value;
    }

    // The string a table entry (length, offset) at entry names; its
    // terminating zero must be inside the file too.
    std::optional<std::string_view> String(std::size_t entry) const
    {
        const auto length = Word(entry);
        const auto offset = Word(entry + 4);
        if (!length || !offset || *offset > m_image.size() || m_image.size() - *offset <= *length)
            return std::nullopt;
        return m_image.substr(*offset, *length);
    }

private:
    std::string_view m_image;
    bool m_swapped = false;
};

} // namespace

bool CMessageCatalog::Load(const std::string& path)
{
    m_translations.clear();
    std::ifstream file(path, std::ios::binary);
    if (!file)
        return false;
    const std::string image{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    if (file.bad() || !Parse(image)) {
        m_translations.clear();
        return false;
    }
    return true;
}

bool CMessageCatalog::Parse(std::string_view image)
{
    WordReader reader(image);
    if (!reader.ReadOrder())
        return false;
    const auto count = reader.Word(8);
    const auto originals = reader.Word(12);
    const auto translations = reader.Word(16);
    if (!count || !originals || !translations)
        return false;
    for (std::uint32_t i = 0; i < *count; ++i) {
        const auto text = reader.String(std::size_t{*originals} + std::size_t{i} * 8);
        const auto translation = reader.String(std::size_t{*translations} + std::size_t{i} * 8);
        if (!text || !translation)
            return false;
        if (!text->empty() && !translation->empty())
            m_translations.emplace(*text, *translation);
    }
    return true;
}

const char* CMessageCatalog::Find(std::string_view text) const
{
    const auto found = m_translations.find(std::string(text));
    return found == m_translations.end() ? nullptr : found->second.c_str();
}
