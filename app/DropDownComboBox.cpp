/*
 * Calls the handler, if one is set, then opens the list even when the handler left it empty.
 */
#include "app/DropDownComboBox.h"

void CDropDownComboBox::showPopup()
{
    if (m_onDropDown)
        m_onDropDown();
    QComboBox::showPopup();
}
