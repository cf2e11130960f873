#pragma once
// A progress bar with the range and position rules of the platform's progress
// control: a position outside the range is clamped to it, and an empty range
// shows an empty bar (not a busy indicator).
#include <QProgressBar>

class CProgressCtrl : public QProgressBar {
public:
    CProgressCtrl();

    void SetRange32(int lower, int upper);
    void SetPos(int position);
    int GetPos() const { return m_nPos; }
    int GetLower() const { return m_nLower; }
    int GetUpper() const { return m_nUpper; }

private:
    void Apply();

    int m_nLower = 0;
    int m_nUpper = 100;
    int m_nPos = 0;
};
