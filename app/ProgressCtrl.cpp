#include "app/ProgressCtrl.h"

#include <algorithm>

CProgressCtrl::CProgressCtrl()
{
    setTextVisible(false);
    Apply();
}

void CProgressCtrl::SetRange32(int lower, int upper)
{
    m_nLower = lower;
    m_nUpper = upper;
    m_nPos = std::clamp(m_nPos, m_nLower, std::max(m_nLower, m_nUpper));
    Apply();
}

void CProgressCtrl::SetPos(int position)
{
    m_nPos = std::clamp(position, m_nLower, std::max(m_nLower, m_nUpper));
    Apply();
}

void CProgressCtrl::SetBusy()
{
    m_bBusy = true;
    setRange(0, 0);
}

void CProgressCtrl::Apply()
{
    m_bBusy = false;
    // A Qt bar with an empty range animates as "busy"; show it as empty instead.
    if (m_nUpper <= m_nLower) {
        setRange(0, 1);
        setValue(0);
        return;
    }
    setRange(m_nLower, m_nUpper);
    setValue(m_nPos);
}
