#pragma once
// A progress bar with the range and position rules of the platform's progress
// control: a position outside the range is clamped to it, and an empty range
// shows an empty bar (a busy indicator only when asked for).
#include <QProgressBar>

class CProgressCtrl : public QProgressBar {
public:
    CProgressCtrl();

    void SetRange32(int lower, int upper);
    void SetPos(int position);
    // A moving bar without a position, for a wait whose end cannot be
    // measured; the next range or position ends it.
    void SetBusy();
    bool IsBusy() const { return m_bBusy; }
    int GetPos() const { return m_nPos; }
    int GetLower() const { return m_nLower; }
    int GetUpper() const { return m_nUpper; }

private:
    void Apply();

    int m_nLower = 0;
    int m_nUpper = 100;
    int m_nPos = 0;
    bool m_bBusy = false;
};
