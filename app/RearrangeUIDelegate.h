#pragma once
// Moves the dialog's controls once at start-up: places one control like
// another or below another, and shrinks the dialog.
#include "platform/RuntimeClass.h"

#include <QRect>
#include <QWidget>

class CRearrangeUIDelegate : public CObject {
    DECLARE_RUNTIME_CLASS(CRearrangeUIDelegate)
public:
    // Height that the hidden firmware button took in the dialog.
    static constexpr int kShrinkPixels = 92;

    explicit CRearrangeUIDelegate(QWidget* owner);

    // The control's rectangle in its parent's coordinates; empty without a control.
    QRect GetRectInParent(const QWidget* control) const;
    // The lower control's top minus the upper control's bottom.
    int GapBetween(const QWidget* lower, const QWidget* upper) const;
    // The target takes the source's position and size.
    void PlaceLike(const QWidget* source, QWidget* target);
    // The target keeps its size and moves below the anchor, at its left edge.
    void PlaceBelow(QWidget* target, const QWidget* anchor, int gap);
    // Width 0: the owner's width less two side columns and four margins;
    // height 0: the target's current height.
    void MoveTarget(int width, int height, int x, int y);
    void ComputeMargin();
    void ShrinkOwnerHeight();

    QWidget* m_pOwner;
    QWidget* m_pTarget = nullptr;
    int m_nMargin = 0;
};
