#pragma once
// The texts each label of the window may show, in the user's language, with
// wide values where a text is filled in: what the window makes room for.
#include <QStringList>

class CTaskFlow;

// The stage label: the idle text and the name of every task of the flow.
QStringList StageLabelTexts(const CTaskFlow& flow);
// A run's outcome in one line, kept in the status label once its closing
// box is gone; empty for a code no task sets (closed: it had a box).
QString OutcomeLine(int mode, int result, bool closed);

// The status label: the idle text, the amount with its rate, the errors and
// outcomes without a path in them, the stop's texts.
QStringList StatusLabelTexts();
