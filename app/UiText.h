#pragma once
// One of the program's own texts as the window shows it: in the user's
// language (see update/Translation.h).
#include "update/Translation.h"

#include <QString>

inline QString UiText(const char* text)
{
    return QString::fromUtf8(Translated(text));
}
