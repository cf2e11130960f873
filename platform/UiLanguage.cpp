/*
 * Turns the locale variables, read only through the given lookup, into an ordered list of
 * catalogue names. The locale is checked first, and a plain one ends the matter before LANGUAGE is
 * read. Otherwise each wanted entry is cut to its territory and language forms, which are added in
 * that order.
 */
#include "platform/UiLanguage.h"

#include <algorithm>
#include <string_view>

namespace {

std::string FirstSet(const EnvironmentLookup& lookup, std::initializer_list<const char*> names)
{
    for (const char* name : names) {
        const char* value = lookup(name);
        if (value != nullptr && *value != '\0')
            return value;
    }
    return {};
}

bool IsPlainLocale(std::string_view locale)
{
    return locale.empty() || locale == "C" || locale == "POSIX" || locale.starts_with("C.");
}

std::vector<std::string> Split(std::string_view list)
{
    std::vector<std::string> parts;
    while (!list.empty()) {
        const size_t colon = std::min(list.find(':'), list.size());
        if (colon > 0)
            parts.emplace_back(list.substr(0, colon));
        // The last part has no colon after it, so the cut is held to what is left.
        list.remove_prefix(std::min(colon + 1, list.size()));
    }
    return parts;
}

void AddOnce(std::vector<std::string>& names, std::string name)
{
    if (!name.empty() && std::find(names.begin(), names.end(), name) == names.end())
        names.push_back(std::move(name));
}

} // namespace

std::vector<std::string> PreferredUiLanguages(const EnvironmentLookup& lookup)
{
    const std::string locale = FirstSet(lookup, {"LC_ALL", "LC_MESSAGES", "LANG"});
    if (IsPlainLocale(locale))
        return {};
    std::vector<std::string> wanted = Split(FirstSet(lookup, {"LANGUAGE"}));
    if (wanted.empty())
        wanted.push_back(locale);

    std::vector<std::string> names;
    for (const std::string& entry : wanted) {
        if (IsPlainLocale(entry))
            continue;
        // de_AT.UTF-8@euro gives the territory de_AT and the language de; plain de gives de twice,
        // which AddOnce keeps once.
        const std::string territory = entry.substr(0, entry.find_first_of(".@"));
        const std::string language = territory.substr(0, territory.find('_'));
        if (language == kOwnLanguage) {
            if (territory == "zh_CN" || territory == "zh_SG") {
                AddOnce(names, territory);
                AddOnce(names, kSimplifiedCatalogue);
            }
            // Later entries and English are left out: fr:zh_TW:de gives only fr.
            return names;
        }
        AddOnce(names, territory);
        AddOnce(names, language);
    }
    AddOnce(names, kFallbackLanguage);
    return names;
}
