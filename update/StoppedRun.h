#pragma once
// What a run that is stopped before its end leaves on the card, and how the
// front ends say so: in the question before they stop a run, in the window
// or on the terminal once it has stopped, and in the log.
#include <string>

class CTask;

enum class CardAfterStop {
    // Nothing was written yet (or the mode never writes): the card holds
    // what it held before the run.
    Unchanged,
    // The copy had begun: some of the mode's files may be the new ones, some
    // old or missing.
    PartlyUpdated,
    // A rebuild had begun formatting: the card may hold only part of its
    // files, or none, until the rebuild runs again.
    FormattedPartly,
};

// A stop lets the task that began last end (or abort) and runs none after
// it: what that task and those before it do to the card in the mode.
CardAfterStop CardAfterStopOf(int mode, const CTask* lastBegun);

// The log's line for a run stopped before its end ("Update stopped before
// its end! ..."), ASCII as every log line.
const char* StoppedRunLogLine(CardAfterStop card);
// What the user reads once the run has stopped, translated.
const char* StoppedRunText(CardAfterStop card);
// The question before a front end stops a run (closing the window): what
// stops, in which stage, and what the card would be left like.
std::string StopQuestionText(const std::string& stage, CardAfterStop card);
// While a front end waits for the stopped run's current task to end.
const char* StoppingText();
