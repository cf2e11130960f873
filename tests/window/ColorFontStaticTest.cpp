#include "app/ColorFontStatic.h"

#include "QtTestSupport.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QFontInfo>
#include <QFontMetrics>
#include <QPalette>
#include <QWidget>

namespace {

const QColor kInk(0, 127, 127);
const QColor kPaper(Qt::white);

// A label attached to a small dialog-like host with a known font.
class ColorFontStaticTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        EnsureApplication();
        m_host.setFont(QFont(QStringLiteral("Noto Sans CJK TC"), 8));
        m_host.resize(400, 200);
        m_label.setGeometry(10, 10, 120, 60);
        m_label.SubclassDlgItem(&m_host);
    }

    QImage Render(const QString& text)
    {
        m_label.SetBkColor(kPaper)->SetText(text)->SetTextColor(kInk)->SetFontSize(12);
        return m_label.grab().toImage();
    }

    QWidget m_host;
    CColorFontStatic m_label;
};

TEST_F(ColorFontStaticTest, StartsWithTheDialogFontAndKeepsItsFaceAcrossSizeAndWeight)
{
    EXPECT_EQ(m_label.LabelFont().family(), m_host.font().family());
    EXPECT_EQ(m_label.LabelFont().pointSize(), 8);

    m_label.SetFontSize(16);
    EXPECT_EQ(m_label.LabelFont().family(), m_host.font().family());
    EXPECT_EQ(m_label.LabelFont().pointSize(), 16);

    m_label.SetBold(true);
    EXPECT_EQ(m_label.LabelFont().weight(), QFont::Bold);
    EXPECT_EQ(m_label.LabelFont().pointSize(), 16);
    m_label.SetBold(false);
    EXPECT_EQ(m_label.LabelFont().weight(), QFont::Normal);
}

TEST_F(ColorFontStaticTest, SettersChainOnTheSameLabel)
{
    CColorFontStatic* same = m_label.SetText(QStringLiteral("更新階段顯示"))
                                 ->SetTextColor(kInk)
                                 ->SetFontSize(16)
                                 ->SetBkColor(kPaper)
                                 ->SetBold(true)
                                 ->SetFontName(QStringLiteral("Noto Sans CJK TC"), 0)
                                 ->SetLogFont(QFont())
                                 ->SetBorder(true);
    EXPECT_EQ(same, &m_label);
    EXPECT_EQ(m_label.GetWindowText(), QStringLiteral("更新階段顯示"));
    EXPECT_EQ(m_label.TextColor(), kInk);
    EXPECT_EQ(m_label.LabelFont().pointSize(), 16) << "SetLogFont changes nothing";
    EXPECT_EQ(m_label.frameShape(), QFrame::Box);
    m_label.SetBorder(false);
    EXPECT_EQ(m_label.frameShape(), QFrame::NoFrame);
}

TEST_F(ColorFontStaticTest, TextIsIgnoredUntilTheLabelIsAttached)
{
    CColorFontStatic loose;
    EXPECT_FALSE(loose.IsAttached());
    loose.SetText(QStringLiteral("x"))->SetTextColor(kInk);
    EXPECT_TRUE(loose.GetWindowText().isEmpty());
    EXPECT_EQ(loose.TextColor(), kInk) << "the other setters still work";
}

TEST_F(ColorFontStaticTest, BackgroundIsTheButtonFaceUntilAColourIsSet)
{
    EXPECT_EQ(m_label.BackgroundBrush().color(), QApplication::palette().color(QPalette::Button));
    QImage plain = m_label.grab().toImage();
    EXPECT_EQ(QColor(plain.pixel(60, 30)), QApplication::palette().color(QPalette::Button));

    m_label.SetBkColor(QColor(10, 20, 30));
    QImage coloured = m_label.grab().toImage();
    EXPECT_EQ(QColor(coloured.pixel(60, 30)), QColor(10, 20, 30));
}

TEST_F(ColorFontStaticTest, FaceNameIsCutToTheFieldSize)
{
    m_label.SetFontName(QString(40, QLatin1Char('F')), 0);
    EXPECT_EQ(m_label.LabelFont().family().size(), CColorFontStatic::kFaceNameSize - 1);
}

TEST_F(ColorFontStaticTest, LongTextIsCutAtTheRightEdgeWithoutWrapping)
{
    const QImage image = Render(QString(60, QLatin1Char('W')));
    const QRect ink = BoundsOfColor(image, kInk);
    const int lineHeight = QFontMetrics(m_label.LabelFont()).height();
    ASSERT_FALSE(ink.isEmpty());
    EXPECT_GE(ink.right(), image.width() - 4) << "the text runs to the edge";
    EXPECT_LT(ink.height(), lineHeight) << "and stays on one line";
}

TEST_F(ColorFontStaticTest, LineFeedStartsASecondLine)
{
    const int oneLine = BoundsOfColor(Render(QStringLiteral("AB")), kInk).height();
    const QRect two = BoundsOfColor(Render(QStringLiteral("AB\nCD")), kInk);
    EXPECT_GT(two.height(), oneLine + QFontMetrics(m_label.LabelFont()).height() / 2);
}

TEST_F(ColorFontStaticTest, AmpersandUnderlinesTheNextCharacterInsteadOfBeingDrawn)
{
    const QImage plain = Render(QStringLiteral("AB"));
    const QImage marked = Render(QStringLiteral("A&B"));
    const QRect plainInk = BoundsOfColor(plain, kInk);
    const QRect markedInk = BoundsOfColor(marked, kInk);
    EXPECT_NEAR(markedInk.width(), plainInk.width(), 2) << "no '&' glyph";
    EXPECT_GT(markedInk.bottom(), plainInk.bottom()) << "an underline below the text";
    EXPECT_GT(CountPixelsNear(marked, kInk), CountPixelsNear(plain, kInk));
}

} // namespace
