#include "app/ColorFontStaticAccessible.h"

#include "app/ColorFontStatic.h"

namespace {

QAccessibleInterface* MakeInterface(const QString& /*className*/, QObject* object)
{
    // The label declares no meta-object of its own: its class name is its base's.
    if (auto* label = dynamic_cast<CColorFontStatic*>(object))
        return new CColorFontStaticAccessible(label);
    return nullptr;
}

} // namespace

CColorFontStaticAccessible::CColorFontStaticAccessible(CColorFontStatic* label)
    : QAccessibleWidget(label, QAccessible::StaticText)
{
}

void CColorFontStaticAccessible::Install()
{
    static const bool installed = [] {
        QAccessible::installFactory(MakeInterface);
        return true;
    }();
    (void)installed;
}

const QString& CColorFontStaticAccessible::Content() const
{
    return static_cast<const CColorFontStatic*>(widget())->GetWindowText();
}

void* CColorFontStaticAccessible::interface_cast(QAccessible::InterfaceType type)
{
    if (type == QAccessible::TextInterface)
        return static_cast<QAccessibleTextInterface*>(this);
    return QAccessibleWidget::interface_cast(type);
}

QString CColorFontStaticAccessible::text(QAccessible::Text type) const
{
    // A reader that asks for the value gets what the label shows.
    if (type == QAccessible::Value)
        return Content();
    return QAccessibleWidget::text(type);
}

// Nothing on the label can be selected, and it has no caret.
void CColorFontStaticAccessible::selection(int /*selectionIndex*/, int* startOffset, int* endOffset) const
{
    *startOffset = 0;
    *endOffset = 0;
}

int CColorFontStaticAccessible::selectionCount() const
{
    return 0;
}

void CColorFontStaticAccessible::addSelection(int /*startOffset*/, int /*endOffset*/)
{
}

void CColorFontStaticAccessible::removeSelection(int /*selectionIndex*/)
{
}

void CColorFontStaticAccessible::setSelection(int /*selectionIndex*/, int /*startOffset*/, int /*endOffset*/)
{
}

int CColorFontStaticAccessible::cursorPosition() const
{
    return 0;
}

void CColorFontStaticAccessible::setCursorPosition(int /*position*/)
{
}

QString CColorFontStaticAccessible::text(int startOffset, int endOffset) const
{
    const QString& content = Content();
    if (endOffset < 0 || endOffset > content.size())
        endOffset = static_cast<int>(content.size());
    if (startOffset < 0 || startOffset >= endOffset)
        return QString();
    return content.mid(startOffset, endOffset - startOffset);
}

int CColorFontStaticAccessible::characterCount() const
{
    return static_cast<int>(Content().size());
}

// Where each character lies is the painter's business; a reader gets the
// label's whole rectangle instead.
QRect CColorFontStaticAccessible::characterRect(int /*offset*/) const
{
    return rect();
}

int CColorFontStaticAccessible::offsetAtPoint(const QPoint& /*point*/) const
{
    return -1;
}

void CColorFontStaticAccessible::scrollToSubstring(int /*startIndex*/, int /*endIndex*/)
{
}

QString CColorFontStaticAccessible::attributes(int /*offset*/, int* startOffset, int* endOffset) const
{
    *startOffset = 0;
    *endOffset = characterCount();
    return QString();
}
