#pragma once
// The texts the front ends show, in the user's language: the program's own
// (Traditional Chinese) texts are the keys of the catalogue "fenrow" (po/),
// whose translations msgfmt compiles and the build installs under
// <prefix>/share/locale/LANG/LC_MESSAGES/fenrow.mo. The log never goes
// through here: it keeps the program's own texts in every locale.
#include <initializer_list>
#include <string>
#include <string_view>

// Marks a text for the catalogue where it is written down but translated
// where it is shown (a stage name, a dialog template's text).
#define UI_TEXT(text) text

// The user's language's text for text (see platform/UiLanguage.h), or text
// itself: the program's own language, or no translation of it.
const char* Translated(const char* text);
std::string Translated(const std::string& text);

// pattern with "%1" .. "%9" replaced by the values, in one pass (a value that
// holds "%2" stays as it is); a translation may put them in another order.
std::string Filled(std::string_view pattern, std::initializer_list<std::string_view> values);

// Chooses the language again from the environment, as the first text did
// (a test that changes LANG); earlier translations stay valid.
void ReadUiLanguage();

// Where the compiled catalogues are, ending with '/': the build tree's for a
// program run from its build tree, a folder "locale" beside a portable copy,
// else <prefix>/share/locale/ for the program in <prefix>/lib/fenrow/.
std::string CatalogueFolder();
