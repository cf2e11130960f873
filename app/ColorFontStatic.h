#pragma once
// A label that paints its own text in a chosen colour, font, size and weight
// on a chosen background. Its font starts as a copy of the dialog's font when
// the label is attached to the dialog. Every setter returns the label, so that
// calls chain: SetText(...)->SetTextColor(...)->SetFontSize(...).
#include <QBrush>
#include <QColor>
#include <QFont>
#include <QFrame>
#include <QString>

class CColorFontStatic : public QFrame {
public:
    // Room of the face-name field, terminator included.
    static constexpr int kFaceNameSize = 32;

    CColorFontStatic();
    ~CColorFontStatic() override;

    // Binds the label to its place in a dialog: it becomes the dialog's child
    // and copies the font it has there.
    void SubclassDlgItem(QWidget* dialog);
    bool IsAttached() const { return m_bAttached; }

    virtual CColorFontStatic* SetBkColor(const QColor& color);
    virtual CColorFontStatic* SetTextColor(const QColor& color);
    // Ignored while the label is not attached.
    virtual CColorFontStatic* SetText(QString text);
    virtual CColorFontStatic* SetBold(bool bold);
    // The character set has no use here: faces carry their own scripts.
    virtual CColorFontStatic* SetFontName(QString faceName, unsigned char charSet);
    virtual CColorFontStatic* SetFontSize(int points);
    virtual CColorFontStatic* SetLogFont(const QFont& font);
    virtual CColorFontStatic* SetBorder(bool border);

    const QString& GetWindowText() const { return m_strText; }
    // How the label lays a text out: from the top left, wrapped at its
    // width (a word longer than a line is cut there), '&' underlining the next
    // character.
    static constexpr int kTextFlags = Qt::AlignLeft | Qt::AlignTop | Qt::TextShowMnemonic | Qt::TextWordWrap;
    // The room the text takes in the label's font when it is wrapped at width.
    QSize TextExtent(const QString& text, int width) const;
    // The text, wrapped, lies wholly inside the label's frame.
    bool Fits(const QString& text) const;
    QColor TextColor() const { return m_crText; }
    QBrush BackgroundBrush() const;
    const QFont& LabelFont() const { return m_font; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void PreSubclassWindow();
    void RebuildFont();
    void Redraw();

    QString m_strText;
    QColor m_crText;
    QColor m_crBk;
    QBrush m_hBkBrush;
    QBrush m_hDefaultBrush;
    QFont m_lf;
    QFont m_font;
    bool m_bAttached = false;
};
