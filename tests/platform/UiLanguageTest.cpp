// Which catalogues the environment asks for, by gettext's rules.
#include "platform/UiLanguage.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

TEST(UiLanguage, TheEnvironmentChoosesAsGettextDoes)
{
    using Names = std::vector<std::string>;
    const struct Case {
        std::map<std::string, std::string> environment;
        Names expected;
    } cases[] = {
        {{}, {}},
        {{{"LANG", "C"}}, {}},
        {{{"LANG", "POSIX"}}, {}},
        {{{"LANG", "C.UTF-8"}}, {}},
        {{{"LANG", "en_US.UTF-8"}}, {"en_US", "en"}},
        // A language without a catalogue falls back to English.
        {{{"LANG", "de_DE.UTF-8"}}, {"de_DE", "de", "en"}},
        {{{"LANG", "ja_JP.UTF-8"}}, {"ja_JP", "ja", "en"}},
        {{{"LANG", "en_GB.ISO-8859-1@euro"}}, {"en_GB", "en"}},
        {{{"LANG", "en"}}, {"en"}},
        {{{"LANG", ""}, {"LC_MESSAGES", ""}, {"LC_ALL", "en_US.UTF-8"}}, {"en_US", "en"}},
        // The first of LC_ALL, LC_MESSAGES and LANG that is set.
        {{{"LANG", "zh_TW.UTF-8"}, {"LC_MESSAGES", "en_US.UTF-8"}}, {"en_US", "en"}},
        {{{"LANG", "en_US.UTF-8"}, {"LC_MESSAGES", "zh_TW.UTF-8"}}, {}},
        {{{"LANG", "en_US.UTF-8"}, {"LC_MESSAGES", "en_US.UTF-8"}, {"LC_ALL", "C"}}, {}},
        // Chinese keeps the program's own Traditional texts, but for the
        // Simplified catalogue of mainland China and Singapore.
        {{{"LANG", "zh_TW.UTF-8"}}, {}},
        {{{"LANG", "zh_HK"}}, {}},
        {{{"LANG", "zh"}}, {}},
        {{{"LANG", "zh_CN.UTF-8"}}, {"zh_CN"}},
        {{{"LANG", "zh_CN.GB18030"}}, {"zh_CN"}},
        {{{"LANG", "zh_SG.UTF-8"}}, {"zh_SG", "zh_CN"}},
        {{{"LANG", "en_US.UTF-8"}, {"LANGUAGE", "zh_CN:en"}}, {"zh_CN"}},
        // LANGUAGE replaces the locale's language, except in the C locale.
        {{{"LANG", "de_DE.UTF-8"}, {"LANGUAGE", "fr:en_GB"}}, {"fr", "en_GB", "en"}},
        {{{"LANG", "C"}, {"LANGUAGE", "en"}}, {}},
        {{{"LANG", "en_US.UTF-8"}, {"LANGUAGE", ""}}, {"en_US", "en"}},
        {{{"LANG", "en_US.UTF-8"}, {"LANGUAGE", "::en_US::"}}, {"en_US", "en"}},
        {{{"LANG", "en_US.UTF-8"}, {"LANGUAGE", "zh_TW:en"}}, {}},
        {{{"LANG", "zh_TW.UTF-8"}, {"LANGUAGE", "de:zh_TW:en"}}, {"de"}},
        {{{"LANG", "zh_TW.UTF-8"}, {"LANGUAGE", "de:fr"}}, {"de", "fr", "en"}},
    };
    for (const Case& c : cases) {
        std::string trace;
        for (const auto& [name, value] : c.environment)
            trace.append(name).append("=").append(value).append(" ");
        SCOPED_TRACE(trace);
        const auto lookup = [&c](const char* name) -> const char* {
            const auto found = c.environment.find(name);
            return found == c.environment.end() ? nullptr : found->second.c_str();
        };
        EXPECT_EQ(PreferredUiLanguages(lookup), c.expected);
    }
}
