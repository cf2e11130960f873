#include "app/ColorFontStatic.h"

#include "app/ColorFontStaticAccessible.h"

#include <QAccessible>
#include <QApplication>
#include <QPainter>
#include <QPalette>

#include <utility>

CColorFontStatic::CColorFontStatic()
    : m_crText(QApplication::palette().color(QPalette::WindowText)),
      m_hDefaultBrush(QApplication::palette().color(QPalette::Button))
{
    CColorFontStaticAccessible::Install();
}

CColorFontStatic::~CColorFontStatic() = default;

void CColorFontStatic::SubclassDlgItem(QWidget* dialog)
{
    setParent(dialog);
    PreSubclassWindow();
    m_bAttached = true;
}

void CColorFontStatic::PreSubclassWindow()
{
    m_lf = font();
    RebuildFont();
}

void CColorFontStatic::RebuildFont()
{
    m_font = m_lf;
}

void CColorFontStatic::Redraw()
{
    // The parent's area under the label is repainted too, so that nothing of
    // an earlier, longer text can remain around it.
    if (QWidget* parent = parentWidget(); parent != nullptr && parent->isVisible())
        parent->repaint(geometry());
    else if (isVisible())
        repaint();
}

CColorFontStatic* CColorFontStatic::SetBkColor(const QColor& color)
{
    m_crBk = color;
    m_hBkBrush = QBrush(color);
    Redraw();
    return this;
}

CColorFontStatic* CColorFontStatic::SetTextColor(const QColor& color)
{
    m_crText = color;
    Redraw();
    return this;
}

CColorFontStatic* CColorFontStatic::SetText(QString text)
{
    if (!m_bAttached)
        return this;
    const QString before = std::exchange(m_strText, std::move(text));
    Redraw();
    // A screen reader hears the new text (the status label's errors, above all).
    if (QAccessible::isActive() && before != m_strText) {
        QAccessibleTextUpdateEvent event(this, 0, before, m_strText);
        QAccessible::updateAccessibility(&event);
    }
    return this;
}

CColorFontStatic* CColorFontStatic::SetBold(bool bold)
{
    m_lf.setWeight(bold ? QFont::Bold : QFont::Normal);
    RebuildFont();
    Redraw();
    return this;
}

CColorFontStatic* CColorFontStatic::SetFontName(QString faceName, unsigned char /*charSet*/)
{
    // Cut like the fixed face-name field would, which keeps room for its terminator.
    faceName.truncate(kFaceNameSize - 1);
    m_lf.setFamilies({faceName});
    RebuildFont();
    Redraw();
    return this;
}

CColorFontStatic* CColorFontStatic::SetFontSize(int points)
{
    // Only the size changes: face, weight and the rest stay.
    m_lf.setPointSize(points);
    RebuildFont();
    Redraw();
    return this;
}

CColorFontStatic* CColorFontStatic::SetLogFont(const QFont& /*font*/)
{
    return this;
}

CColorFontStatic* CColorFontStatic::SetBorder(bool border)
{
    setFrameStyle(border ? (QFrame::Box | QFrame::Plain) : QFrame::NoFrame);
    setLineWidth(1);
    return this;
}

QSize CColorFontStatic::TextExtent(const QString& text, int width) const
{
    return QFontMetrics(m_font).boundingRect(QRect(0, 0, width, 1 << 20), kTextFlags, text).size();
}

bool CColorFontStatic::Fits(const QString& text) const
{
    const QRect client = contentsRect();
    const QSize extent = TextExtent(text, client.width());
    return extent.width() <= client.width() && extent.height() <= client.height();
}

QBrush CColorFontStatic::BackgroundBrush() const
{
    return m_hBkBrush.style() == Qt::NoBrush ? m_hDefaultBrush : m_hBkBrush;
}

void CColorFontStatic::paintEvent(QPaintEvent* /*event*/)
{
    // Widgets paint into the window's back buffer, so the fill and the text
    // reach the screen together, without flicker.
    QPainter painter(this);
    const QRect client = contentsRect();
    painter.fillRect(client, BackgroundBrush());
    painter.setFont(m_font);
    painter.setPen(m_crText);
    // A text longer than a line goes on the next one (a translation runs
    // longer than the program's own text); what still does not fit is cut at
    // the edges.
    painter.drawText(client, kTextFlags, m_strText);
    drawFrame(&painter);
}
