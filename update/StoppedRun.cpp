/*
 * Works out from the mode and the last task begun what a stopped run leaves on the card, then
 * words that state for the log, the user and the question before closing. CardAfterStopOf makes
 * the decision; the text functions only switch on its result, so a new state needs a case in each
 * of them.
 */
#include "update/StoppedRun.h"

#include "engine/Task.h"
#include "update/DeleteFileTask.h"
#include "update/DiskFormatTask.h"
#include "update/FileComparisonTask.h"
#include "update/FileCopier.h"
#include "update/FileCounterTask.h"
#include "update/Translation.h"
#include "update/UpdateRunRequest.h"

namespace {

// IsKindOf also accepts derived classes, so a task derived from the copier counts as a copy.
bool IsCopyOrLater(const CTask& task)
{
    return task.IsKindOf(RUNTIME_CLASS(CFileCopier)) || task.IsKindOf(RUNTIME_CLASS(CFileComparisonTask));
}

// The tasks of a rebuild from its format on: the count and the delete run
// between the format and the copy.
bool IsFormatOrLater(const CTask& task)
{
    return task.IsKindOf(RUNTIME_CLASS(CDiskFormatTask)) || task.IsKindOf(RUNTIME_CLASS(CFileCounterTask)) ||
           task.IsKindOf(RUNTIME_CLASS(CDeleteFileTask)) || IsCopyOrLater(task);
}

} // namespace

// The rebuild test must come before the copy test, because a rebuild's copier passes both: in a
// rebuild it gives FormattedPartly, in the points or firmware mode PartlyUpdated. A rebuild
// stopped during its download or unpacking matches neither and leaves the card unchanged.
CardAfterStop CardAfterStopOf(int mode, const CTask* lastBegun)
{
    // With no task begun there is nothing to judge, and this test also keeps the dereferences
    // below from meeting a null pointer.
    if (lastBegun == nullptr || mode == UPDATE_MODE_CHECK)
        return CardAfterStop::Unchanged;
    if (mode == UPDATE_MODE_REBUILD && IsFormatOrLater(*lastBegun))
        return CardAfterStop::FormattedPartly;
    if (IsCopyOrLater(*lastBegun))
        return CardAfterStop::PartlyUpdated;
    return CardAfterStop::Unchanged;
}

// Not passed through Translated, so the log reads the same in every user language.
const char* StoppedRunLogLine(CardAfterStop card)
{
    switch (card) {
    case CardAfterStop::PartlyUpdated:
        return "Update stopped before its end! The copy had begun: the card may hold only part of the new files; "
               "run the update again!";
    case CardAfterStop::FormattedPartly:
        return "Update stopped before its end! The card was formatted: it holds only part of its files, or none; "
               "run the rebuild again!";
    case CardAfterStop::Unchanged:
        break;
    }
    return "Update stopped before its end! Nothing was written to the card: it holds what it held before.";
}

const char* StoppedRunText(CardAfterStop card)
{
    switch (card) {
    case CardAfterStop::PartlyUpdated:
        return Translated("更新已停止。SD卡上可能只有部分新的檔案，請重新更新!");
    case CardAfterStop::FormattedPartly:
        return Translated("已停止。SD卡已格式化但只有部分檔案，請再執行「重建系統資料」!");
    case CardAfterStop::Unchanged:
        break;
    }
    return Translated("更新已停止。SD卡沒有被寫入，資料與更新前相同。");
}

std::string StopQuestionText(const std::string& stage, CardAfterStop card)
{
    // Each state must set this: Filled takes string views, and one cannot be made from a null
    // pointer.
    const char* left = nullptr;
    switch (card) {
    case CardAfterStop::PartlyUpdated:
        left = Translated("SD卡上會只有部分新的檔案，必須重新更新。");
        break;
    case CardAfterStop::FormattedPartly:
        left = Translated("SD卡已被格式化，會只留下部分檔案，必須重新執行「重建系統資料」。");
        break;
    case CardAfterStop::Unchanged:
        left = Translated("SD卡還沒有被寫入，會保持更新前的資料。");
        break;
    }
    return Filled(Translated("更新正在進行中(%1)。\n關閉視窗會停止更新:%2\n確定要停止更新並關閉視窗嗎?"),
                  {stage, left});
}

const char* StoppingText()
{
    return Translated("正在停止更新，請稍候...");
}
