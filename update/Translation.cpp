#include "update/Translation.h"

#include "platform/MessageCatalog.h"
#include "platform/ProgramFolder.h"
#include "platform/UiLanguage.h"

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>

namespace {

constexpr const char* kDomain = "fenrow";

struct Catalogues {
    std::mutex lock;
    // Every catalogue read stays, so that a translation handed out earlier
    // outlives a change of language.
    std::map<std::string, std::unique_ptr<CMessageCatalog>> loaded;
    std::atomic<const CMessageCatalog*> current{nullptr};
    std::atomic<bool> chosen{false};
};

Catalogues& TheCatalogues()
{
    static Catalogues catalogues;
    return catalogues;
}

// The first of the user's languages that has a catalogue; null for the
// program's own texts.
const CMessageCatalog* ChooseCatalogue(Catalogues& catalogues)
{
    const std::string folder = CatalogueFolder();
    for (const std::string& language : PreferredUiLanguages([](const char* name) { return std::getenv(name); })) {
        const std::string path = folder + language + "/LC_MESSAGES/" + kDomain + ".mo";
        auto& catalogue = catalogues.loaded[path];
        if (!catalogue) {
            catalogue = std::make_unique<CMessageCatalog>();
            catalogue->Load(path); // one that is missing or broken stays empty
        }
        if (!catalogue->Empty())
            return catalogue.get();
    }
    return nullptr;
}

const CMessageCatalog* CurrentCatalogue()
{
    Catalogues& catalogues = TheCatalogues();
    if (!catalogues.chosen.load(std::memory_order_acquire))
        ReadUiLanguage();
    return catalogues.current.load(std::memory_order_acquire);
}

} // namespace

void ReadUiLanguage()
{
    Catalogues& catalogues = TheCatalogues();
    const std::lock_guard<std::mutex> hold(catalogues.lock);
    catalogues.current.store(ChooseCatalogue(catalogues), std::memory_order_release);
    catalogues.chosen.store(true, std::memory_order_release);
}

std::string CatalogueFolder()
{
    std::string folder;
    if (!GetExecutableFolder(folder) || folder.empty())
        return FENROW_INSTALLED_LOCALE_DIR "/";
    // The executable's own path is the kernel's, links resolved; the build
    // tree's was resolved when it was configured, not now.
    const std::string buildTree = FENROW_BUILD_TREE "/";
    if (folder.starts_with(buildTree))
        return buildTree + "locale/";
    std::error_code error;
    if (std::filesystem::is_directory(folder + "locale", error))
        return folder + "locale/"; // a portable copy keeps them beside it
    // <prefix>/lib/fenrow/ -> <prefix>/share/locale/, wherever the prefix went.
    return std::filesystem::path(folder + "../../share/locale/").lexically_normal().string();
}

const char* Translated(const char* text)
{
    const CMessageCatalog* catalogue = CurrentCatalogue();
    const char* translation = catalogue != nullptr ? catalogue->Find(text) : nullptr;
    return translation != nullptr ? translation : text;
}

std::string Translated(const std::string& text)
{
    return Translated(text.c_str());
}

std::string Filled(std::string_view pattern, std::initializer_list<std::string_view> values)
{
    std::string text;
    for (size_t i = 0; i < pattern.size(); ++i) {
        const char next = i + 1 < pattern.size() ? pattern[i + 1] : '\0';
        const size_t index = static_cast<size_t>(next - '1');
        if (pattern[i] == '%' && next >= '1' && next <= '9' && index < values.size()) {
            text += values.begin()[index];
            ++i;
        } else {
            text += pattern[i];
        }
    }
    return text;
}
