/*
 * Measures a font once to get two base sizes, then scales dialog units by them with rounding to
 * the nearest pixel.
 */
#include "app/DialogUnits.h"

#include <QApplication>
#include <QFontMetrics>

namespace {

int MulDiv(int number, int numerator, int denominator)
{
    // Widened before multiplying, so the product cannot overflow an int. Adding half the divisor
    // rounds halves up: 7 * 6 / 4 is 10.5, computed as 88 / 8 = 11.
    return static_cast<int>((static_cast<long long>(number) * numerator * 2 + denominator) / (2LL * denominator));
}

} // namespace

CDialogUnits::CDialogUnits(const QFont& dialogFont)
{
    // The average over the Latin letters, rounded, as the dialog manager takes it.
    const QFontMetrics metrics(dialogFont);
    const int letters =
        metrics.horizontalAdvance(QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"));
    // 52 letters divided by 26 give twice the average, so the last step can round it: 338 pixels
    // give 13, then 14 / 2 = 7 for an average of 6.5.
    m_baseX = (letters / 26 + 1) / 2;
    m_baseY = metrics.height();
}

int CDialogUnits::ToPixelsX(int units) const
{
    return MulDiv(units, m_baseX, 4);
}

int CDialogUnits::ToPixelsY(int units) const
{
    return MulDiv(units, m_baseY, 8);
}

QRect CDialogUnits::MapDialogRect(int x, int y, int cx, int cy) const
{
    // Position and size are rounded separately, so a right edge can differ from x + cx mapped at
    // once: with a base of 6, 1 + 1 units give 2 + 2 pixels, but 2 units give 3.
    return QRect(ToPixelsX(x), ToPixelsY(y), ToPixelsX(cx), ToPixelsY(cy));
}

QFont MakeDialogFont(const char* face, int pointSize)
{
    QFont font(QApplication::font());
    font.setFamilies({QString::fromUtf8(face), QApplication::font().family()});
    font.setPointSize(pointSize);
    return font;
}
