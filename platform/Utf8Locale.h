#pragma once
// A UTF-8 character type for the calling thread while the object lives,
// whatever locale the process runs in (fenrow-cli keeps the C locale, the
// window takes the user's). Libraries that hand names over in "the current
// locale" then hand any name over, not only the ASCII ones.
#include <locale.h>

class Utf8ThreadLocale {
public:
    Utf8ThreadLocale();
    ~Utf8ThreadLocale();
    Utf8ThreadLocale(const Utf8ThreadLocale&) = delete;
    Utf8ThreadLocale& operator=(const Utf8ThreadLocale&) = delete;

    // False when the C library has no UTF-8 locale (the thread keeps its own).
    bool Active() const { return m_locale != locale_t(0); }

private:
    locale_t m_locale;
    locale_t m_previous = locale_t(0);
};
