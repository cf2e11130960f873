#pragma once
// What assistive technology (a screen reader over AT-SPI) sees of a colour
// label: static text whose name and description are the label's own and whose
// content is the text it paints. A painted label has no text for the
// platform's bridge to read otherwise.
#include <QAccessibleWidget>

class CColorFontStatic;

class CColorFontStaticAccessible : public QAccessibleWidget, public QAccessibleTextInterface {
public:
    explicit CColorFontStaticAccessible(CColorFontStatic* label);

    // Makes every colour label use this interface; safe to call more than once.
    static void Install();

    void* interface_cast(QAccessible::InterfaceType type) override;
    QString text(QAccessible::Text type) const override;

    void selection(int selectionIndex, int* startOffset, int* endOffset) const override;
    int selectionCount() const override;
    void addSelection(int startOffset, int endOffset) override;
    void removeSelection(int selectionIndex) override;
    void setSelection(int selectionIndex, int startOffset, int endOffset) override;
    int cursorPosition() const override;
    void setCursorPosition(int position) override;
    QString text(int startOffset, int endOffset) const override;
    int characterCount() const override;
    QRect characterRect(int offset) const override;
    int offsetAtPoint(const QPoint& point) const override;
    void scrollToSubstring(int startIndex, int endIndex) override;
    QString attributes(int offset, int* startOffset, int* endOffset) const override;

private:
    const QString& Content() const;
};
