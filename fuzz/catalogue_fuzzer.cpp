// Feeds an arbitrary file to the compiled-catalogue reader: no crash and no
// read past the file, and a catalogue it accepts finds each of its own texts.
#include "platform/MessageCatalog.h"

#include "fuzz/FuzzSupport.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::filesystem::path file = FuzzWorkFolder() / "fenrow.mo";
    WriteFuzzFile(file, data, size);

    CMessageCatalog catalogue;
    const bool loaded = catalogue.Load(file.string());
    if (!loaded && !catalogue.Empty())
        std::abort();
    for (const auto& [text, translation] : catalogue.Entries()) {
        if (text.empty() || translation.empty())
            std::abort();
        const char* found = catalogue.Find(text);
        if (found == nullptr || std::strcmp(found, translation.c_str()) != 0)
            std::abort();
    }
    return 0;
}
