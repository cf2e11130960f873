// The compiled catalogue as msgfmt writes it, and the damaged files a reader
// must refuse without reading past their end.
#include "platform/MessageCatalog.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

namespace {

using Entries = std::vector<std::pair<std::string, std::string>>;

// Appends the value as four bytes, whatever the byte order of the machine running the test. 28
// (0x1c) becomes 1c 00 00 00 in little-endian and 00 00 00 1c in big-endian, where the first shift
// is 24.
void PutWord(std::string& image, std::uint32_t value, bool bigEndian)
{
    for (int i = 0; i < 4; ++i) {
        const int shift = bigEndian ? 24 - 8 * i : 8 * i;
        image += static_cast<char>(value >> shift & 0xff);
    }
}

// A .mo image: header, the two tables, then the strings with their zeros.
std::string CatalogueImage(const Entries& entries, bool bigEndian = false)
{
    const auto count = static_cast<std::uint32_t>(entries.size());
    const std::uint32_t originals = 28;
    // The header is seven words of 4 bytes, hence 28, and a table row is a length and an offset, 8
    // bytes. With four entries the translations' table starts at 60 and the strings at 92.
    const std::uint32_t translations = originals + 8 * count;
    std::uint32_t offset = translations + 8 * count;
    std::string tables[2];
    std::string strings;
    // One offset runs on through both columns, so the strings lie as all originals, then all
    // translations, the order in which they are appended.
    for (int column = 0; column < 2; ++column) {
        for (const auto& entry : entries) {
            const std::string& text = column == 0 ? entry.first : entry.second;
            // The stored length leaves out the closing zero, but the offset must step over it,
            // hence the + 1 below.
            PutWord(tables[column], static_cast<std::uint32_t>(text.size()), bigEndian);
            PutWord(tables[column], offset, bigEndian);
            strings += text + '\0';
            offset += static_cast<std::uint32_t>(text.size() + 1);
        }
    }
    std::string image;
    // Magic, revision, count, the two table offsets, then a hash table of size 0 at offset 0: a
    // reader has to do without one.
    for (std::uint32_t word : {0x950412deU, 0U, count, originals, translations, 0U, 0U})
        PutWord(image, word, bigEndian);
    return image + tables[0] + tables[1] + strings;
}

// Replaces the image written before in the same folder. The unnamed stream closes at the end of
// its statement, so the file is complete before the path goes to a reader.
std::string Written(const TempDir& dir, const std::string& image)
{
    std::string path = dir / "fenrow.mo";
    std::ofstream(path, std::ios::binary) << image;
    return path;
}

const Entries kEntries{{"", "Content-Type: text/plain; charset=UTF-8\n"},
                       {"格式化", "Format"},
                       {"下載檔案錯誤，錯誤碼:%1", "Download error, error code: %1"},
                       {"缺少", ""}};

} // namespace

TEST(MessageCatalog, ReadsEitherByteOrderAndLeavesOutTheHeaderAndTheUntranslated)
{
    TempDir dir;
    for (bool bigEndian : {false, true}) {
        SCOPED_TRACE(bigEndian ? "big-endian" : "little-endian");
        CMessageCatalog catalogue;
        ASSERT_TRUE(catalogue.Load(Written(dir, CatalogueImage(kEntries, bigEndian))));
        EXPECT_STREQ(catalogue.Find("格式化"), "Format");
        EXPECT_STREQ(catalogue.Find("下載檔案錯誤，錯誤碼:%1"), "Download error, error code: %1");
        // An empty translation counts as none, so the lookup gives nullptr and not an empty text.
        EXPECT_EQ(catalogue.Find("缺少"), nullptr);
        EXPECT_EQ(catalogue.Find(""), nullptr);
        // The beginning of a known original is no match; only the whole text is.
        EXPECT_EQ(catalogue.Find("格式"), nullptr);
        EXPECT_EQ(catalogue.Entries().size(), 2u);
    }
}

TEST(MessageCatalog, ADamagedFileIsNoCatalogue)
{
    TempDir dir;
    const std::string good = CatalogueImage(kEntries);
    std::string wrongMagic = good;
    wrongMagic[0] = 'x';
    std::string tableOutside = good;
    // The word at bytes 16 to 19 holds the translations' offset, 60 (0x3c); with this byte changed
    // it reads 0x7f00003c.
    tableOutside[19] = '\x7f'; // the translations' table far past the end (its high byte)
    std::string stringOutside = good;
    stringOutside[28 + 8 + 7] = '\x7f'; // the second text's offset past the end (its high byte)
    std::string unterminated = good;
    // That text is the empty translation, so the zero was its only byte. Its offset now equals the
    // file's size with length 0: offset plus length still fits, and only a check for the zero
    // itself finds the damage.
    unterminated.pop_back(); // the last text loses its zero
    // 20 bytes end before the header's last two words; 40 bytes hold the header but only 12 bytes
    // of the tables.
    const std::pair<const char*, std::string> cases[] = {
        {"empty", ""},
        {"header cut short", good.substr(0, 20)},
        {"tables cut short", good.substr(0, 40)},
        {"wrong magic", wrongMagic},
        {"table outside", tableOutside},
        {"string outside", stringOutside},
        {"unterminated", unterminated},
    };
    for (const auto& [name, image] : cases) {
        SCOPED_TRACE(name);
        CMessageCatalog catalogue;
        EXPECT_FALSE(catalogue.Load(Written(dir, image)));
        EXPECT_TRUE(catalogue.Empty());
    }
    CMessageCatalog missing;
    EXPECT_FALSE(missing.Load(dir / "nothing.mo"));
}
