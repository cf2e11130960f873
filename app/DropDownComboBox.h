#pragma once
// A drop-down list that tells its owner when the user opens it, before the
// list appears, so that the owner can refill it.
#include <QComboBox>

#include <functional>

class CDropDownComboBox : public QComboBox {
public:
    void SetDropDownHandler(std::function<void()> handler) { m_onDropDown = std::move(handler); }
    void showPopup() override;

private:
    std::function<void()> m_onDropDown;
};
