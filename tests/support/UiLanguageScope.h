#pragma once
// The user's language for one test: LANG set (LC_ALL, LC_MESSAGES and
// LANGUAGE unset), the texts' language chosen again, and all of it put back
// at the end.
#include "support/SeamScopes.h"
#include "update/Translation.h"

#include <cstdlib>
#include <optional>

// The variables that choose the language, as they were.
struct SavedUiLanguage {
    SavedEnv lang{"LANG"}, all{"LC_ALL"}, messages{"LC_MESSAGES"}, language{"LANGUAGE"};
};

class UiLanguageScope {
public:
    explicit UiLanguageScope(const char* lang) : m_saved(std::in_place)
    {
        for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANGUAGE"})
            ::unsetenv(name);
        ::setenv("LANG", lang, 1);
        ReadUiLanguage();
    }
    ~UiLanguageScope()
    {
        m_saved.reset(); // the variables as they were, before they are read again
        ReadUiLanguage();
    }
    UiLanguageScope(const UiLanguageScope&) = delete;
    UiLanguageScope& operator=(const UiLanguageScope&) = delete;

private:
    std::optional<SavedUiLanguage> m_saved;
};
