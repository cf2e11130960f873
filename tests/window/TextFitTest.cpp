// Every text the window shows fits its control in every language the
// program has a catalogue of, measured with the controls' own fonts.
#include "DialogFixture.h"
#include "QtTestSupport.h"

#include "engine/TaskFlow.h"
#include "res/FenrowDialog.h"
#include "support/UiLanguageScope.h"
#include "update/FileUpdateTaskflow.h"
#include "update/StatusTexts.h"
#include "update/StoppedRun.h"
#include "update/Translation.h"

#include <QApplication>
#include <QFontMetrics>
#include <QLabel>
#include <QStyle>

#include <filesystem>

namespace {

using TextFit = DialogFixture;

// The program's own language, and every catalogue built.
std::vector<std::string> Languages()
{
    std::vector<std::string> languages{"zh_TW.UTF-8"};
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(CatalogueFolder(), error)) {
        if (std::filesystem::exists(entry.path() / "LC_MESSAGES" / "fenrow.mo"))
            languages.push_back(entry.path().filename().string() + ".UTF-8");
    }
    return languages;
}

// What the status label shows without a path in it: the idle text, the
// widest amount, the flush, errors with their numbers, a stop's texts and
// the runs' outcomes.
QStringList StatusTexts()
{
    QStringList texts;
    for (const char* text : {"錯誤訊息顯示", "更新完畢。", "更新失敗。", "檢查完畢，SD卡上的資料是最新的。",
                             "檢查完畢，SD卡上的資料不是最新的。", "檢查完畢，SD卡上有檔案無法讀取。",
                             "沒有找到可以更新的SD卡，本次更新未執行。"})
        texts << QString::fromUtf8(Translated(text));
    texts << QString::fromStdString(AmountText("TW_ULDB_NV.bin", 888'800'000, 999'900'000) + "\n" +
                                    RateText(888.8e6, 3 * 3600 + 59 * 60))
          << QString::fromUtf8(CardFlushText()) << QString::fromUtf8(StoppingText())
          << QString::fromStdString(DownloadFailedText(-27)) << QString::fromStdString(DownloadFailedText(-28))
          << QString::fromStdString(FormatFailedText(-12));
    for (const CardAfterStop card :
         {CardAfterStop::Unchanged, CardAfterStop::PartlyUpdated, CardAfterStop::FormattedPartly})
        texts << QString::fromUtf8(StoppedRunText(card));
    return texts;
}

TEST_F(TextFit, EveryTextFitsItsControlInEveryLanguage)
{
    AddRemovableVolume("card");
    const std::vector<std::string> languages = Languages();
    EXPECT_GE(languages.size(), 2u) << "no catalogue in " << CatalogueFolder();
    for (const std::string& language : languages) {
        SCOPED_TRACE(language);
        const UiLanguageScope scope(language.c_str());
        CFenrowDlg& dialog = OpenDialog();

        QStringList stages{QString::fromUtf8(Translated("更新階段顯示"))};
        for (const CTask* task : dialog.m_pTaskflow->m_tasks)
            stages << QString::fromUtf8(Translated(task->m_szName));
        for (const QString& text : stages)
            EXPECT_TRUE(dialog.m_stcStage.Fits(text)) << "stage label: " << text.toStdString();
        for (const QString& text : StatusTexts())
            EXPECT_TRUE(dialog.m_stcStatus.Fits(text)) << "status label: " << text.toStdString();

        // Buttons and the caption on one line, with the style's margins.
        for (QPushButton* button : {&dialog.m_btnPoints, &dialog.m_btnRebuild, &dialog.m_btnCheck})
            EXPECT_LE(button->sizeHint().width(), button->width()) << button->text().toStdString();
        auto* caption = qobject_cast<QLabel*>(dialog.GetDlgItem(IDC_STC_DRIVE));
        ASSERT_NE(caption, nullptr);
        EXPECT_LE(caption->sizeHint().width(), caption->width()) << caption->text().toStdString();
        EXPECT_LE(caption->geometry().right(), dialog.m_cboDrive.x()) << "the caption runs into the list";
        // The title beside the title bar's icon and close button.
        QFont titleFont = QApplication::font("QMdiSubWindowTitleBar");
        titleFont.setBold(true);
        const int bar = dialog.style()->pixelMetric(QStyle::PM_TitleBarHeight, nullptr, &dialog);
        EXPECT_LE(QFontMetrics(titleFont).horizontalAdvance(dialog.windowTitle()) + 3 * bar, dialog.width())
            << dialog.windowTitle().toStdString();
        // Everything stays inside the window.
        for (const DialogItemTemplate& item : kFenrowDialogItems) {
            const QWidget* control = dialog.GetDlgItem(item.id);
            if (control->isVisibleTo(&dialog)) {
                EXPECT_TRUE(dialog.rect().contains(control->geometry())) << item.id;
            }
        }
        SaveScreenshot(dialog, "fenrow-fit-" + language.substr(0, language.find('.')));
        CloseDialog();
    }
}

} // namespace
