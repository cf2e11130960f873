#pragma once
// Which languages the user asks for the messages in, by the rules gettext
// follows: the first of LC_ALL, LC_MESSAGES and LANG that is set names the
// locale; the C or POSIX locale (or none) keeps the program's own texts, and
// any other is used as it is, or LANGUAGE's list (languages separated by ':')
// in its place when that is set. A language without a catalogue falls back
// to English, as a program written in English would show itself; Chinese
// keeps the program's own Traditional texts, but for the Simplified
// catalogue of mainland China and Singapore.
// It reads only the variables, never the process's locale: fenrow-cli keeps
// the C locale for its file names, and no locale has to be installed.
#include <functional>
#include <string>
#include <vector>

using EnvironmentLookup = std::function<const char*(const char*)>;

// The catalogue names to try, best first: each language as "ll_CC" and then
// "ll" (codeset and modifier dropped), without repeats, and English last. A
// language of the program's own texts ends the list (see kOwnLanguage),
// after the Simplified catalogue for zh_CN and zh_SG; an empty list keeps them.
std::vector<std::string> PreferredUiLanguages(const EnvironmentLookup& lookup);

// The language the program's own texts are written in: Traditional Chinese,
// for every zh_* locale but those of kSimplifiedCatalogue.
inline constexpr const char* kOwnLanguage = "zh";
// The catalogue of Simplified Chinese, for zh_CN and zh_SG.
inline constexpr const char* kSimplifiedCatalogue = "zh_CN";
// What a language without a catalogue gets.
inline constexpr const char* kFallbackLanguage = "en";
