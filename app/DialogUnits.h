#pragma once
// Dialog units to pixels the way the Windows dialog manager maps them: a
// horizontal unit is a quarter of the font's average character width, a
// vertical unit an eighth of its character height.
#include <QFont>
#include <QRect>

class CDialogUnits {
public:
    explicit CDialogUnits(const QFont& dialogFont);
    CDialogUnits(int baseX, int baseY) : m_baseX(baseX), m_baseY(baseY) {}

    int BaseX() const { return m_baseX; }
    int BaseY() const { return m_baseY; }

    int ToPixelsX(int units) const;
    int ToPixelsY(int units) const;
    QRect MapDialogRect(int x, int y, int cx, int cy) const;

private:
    int m_baseX;
    int m_baseY;
};

// The dialog's font: the template's face at its size, with the default UI font
// behind it for glyphs the face lacks.
QFont MakeDialogFont(const char* face, int pointSize);
