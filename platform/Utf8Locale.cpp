#include "platform/Utf8Locale.h"

// C.UTF-8 is built into the C library (glibc 2.35 on), so it needs no
// generated locale files.
Utf8ThreadLocale::Utf8ThreadLocale() : m_locale(::newlocale(LC_CTYPE_MASK, "C.UTF-8", locale_t(0)))
{
    if (Active())
        m_previous = ::uselocale(m_locale);
}

Utf8ThreadLocale::~Utf8ThreadLocale()
{
    if (!Active())
        return;
    ::uselocale(m_previous);
    ::freelocale(m_locale);
}
