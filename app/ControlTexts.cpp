/*
 * Collects the strings that the stage and status labels can show, so that their room can be
 * measured before a run. OutcomeLine chooses the closing line for a result code, and
 * StatusLabelTexts calls it over the range of codes, so a line added there is measured too.
 */
#include "app/ControlTexts.h"

#include "app/UiText.h"
#include "engine/TaskFlow.h"
#include "update/Notifications.h"
#include "update/StatusTexts.h"
#include "update/StoppedRun.h"
#include "update/UpdateRunRequest.h"

QStringList StageLabelTexts(const CTaskFlow& flow)
{
    QStringList texts{UiText("更新階段顯示")};
    for (const CTask* task : flow.m_tasks)
        texts << UiText(task->m_szName);
    return texts;
}

QString OutcomeLine(int mode, int result, bool closed)
{
    // The mode matters only for FLOW_RESULT_OK; the other codes read the same in both modes.
    switch (result) {
    case FLOW_RESULT_OK:
        return mode == UPDATE_MODE_CHECK ? UiText("檢查完畢，SD卡上的資料是最新的。") : UiText("更新完畢。");
    case FLOW_RESULT_DEVICE_NOT_READY:
        return UiText("沒有找到可以更新的SD卡，本次更新未執行。");
    case FLOW_RESULT_CARD_OUTDATED:
        return UiText("檢查完畢，SD卡上的資料不是最新的。");
    case FLOW_RESULT_CARD_DAMAGED:
        return UiText("檢查完畢，SD卡上有檔案無法讀取。");
    default:
        return closed ? UiText("更新失敗。") : QString();
    }
}

QStringList StatusLabelTexts()
{
    // The time left in the sample is 3 hours 59 minutes, or 14340 seconds.
    QStringList texts{
        UiText("錯誤訊息顯示"),
        // The widest amount: a long name, large figures, a rate and a time left.
        QString::fromStdString(AmountText("TW_ULDB_NV.bin", 888'800'000, 999'900'000) + "\n" +
                               RateText(888.8e6, 3 * 3600 + 59 * 60)),
        QString::fromUtf8(CardFlushText()),
        QString::fromStdString(DownloadFailedText(-27)),
        QString::fromStdString(DownloadFailedText(-28)),
        QString::fromStdString(DownloadFailedText(12150)),
        QString::fromStdString(FormatFailedText(-12)),
        QString::fromStdString(FormatFailedText(-9)),
        QString::fromUtf8(StoppingText()),
    };
    for (const CardAfterStop card :
         {CardAfterStop::Unchanged, CardAfterStop::PartlyUpdated, CardAfterStop::FormattedPartly})
        texts << QString::fromUtf8(StoppedRunText(card));
    for (const int mode : {UPDATE_MODE_POINTS, UPDATE_MODE_CHECK}) {
        // The loop relies on the codes being consecutive from OK to CARD_LOST_DATA. Passing closed
        // as true brings in the general failure line, which several codes may share, hence the
        // check for duplicates.
        for (int result = FLOW_RESULT_OK; result <= FLOW_RESULT_CARD_LOST_DATA; ++result) {
            if (const QString line = OutcomeLine(mode, result, true); !texts.contains(line))
                texts << line;
        }
    }
    return texts;
}
