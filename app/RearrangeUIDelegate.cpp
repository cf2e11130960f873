/*
 * Computes control geometry in parent coordinates and applies it through MoveTarget, which acts on
 * the control last stored in m_pTarget. PlaceLike and PlaceBelow store the target first, then call
 * it. A zero width or height there means "choose a size", not an empty control.
 */
#include "app/RearrangeUIDelegate.h"

#include <cmath>

IMPLEMENT_RUNTIME_CLASS(CRearrangeUIDelegate, CObject)

namespace {

int CeilPercent(double percent, int width)
{
    return static_cast<int>(std::ceil(percent * width));
}

} // namespace

CRearrangeUIDelegate::CRearrangeUIDelegate(QWidget* owner) : m_pOwner(owner)
{
    ComputeMargin();
}

QRect CRearrangeUIDelegate::GetRectInParent(const QWidget* control) const
{
    return control == nullptr ? QRect() : control->geometry();
}

int CRearrangeUIDelegate::GapBetween(const QWidget* lower, const QWidget* upper) const
{
    const QRect upperRect = GetRectInParent(upper);
    // Top plus height is used because QRect::bottom() is one pixel less. Overlapping controls give
    // a negative gap.
    return GetRectInParent(lower).top() - (upperRect.top() + upperRect.height());
}

void CRearrangeUIDelegate::PlaceLike(const QWidget* source, QWidget* target)
{
    if (target == nullptr)
        return;
    m_pTarget = target;
    // Without a source the rectangle is all zeros, so the target goes to 0,0 with MoveTarget's
    // fallback size.
    const QRect place = GetRectInParent(source);
    MoveTarget(place.width(), place.height(), place.x(), place.y());
}

void CRearrangeUIDelegate::PlaceBelow(QWidget* target, const QWidget* anchor, int gap)
{
    if (target == nullptr)
        return;
    m_pTarget = target;
    const QRect anchorRect = GetRectInParent(anchor);
    MoveTarget(target->width(), target->height(), anchorRect.x(), anchorRect.y() + anchorRect.height() + gap);
}

void CRearrangeUIDelegate::MoveTarget(int width, int height, int x, int y)
{
    if (m_pTarget == nullptr)
        return;
    if (width == 0 && m_pOwner != nullptr) {
        ComputeMargin();
        const int ownerWidth = m_pOwner->width();
        // For an owner 510 wide the side columns are 143 each and the margin is 6: 510 - 286 - 24
        // = 200.
        width = ownerWidth - 2 * CeilPercent(0.28, ownerWidth) - 4 * m_nMargin;
    }
    if (height == 0)
        height = m_pTarget->height();
    m_pTarget->setGeometry(x, y, width, height);
}

void CRearrangeUIDelegate::ComputeMargin()
{
    m_nMargin = m_pOwner == nullptr ? 0 : CeilPercent(0.01, m_pOwner->width());
}

void CRearrangeUIDelegate::ShrinkOwnerHeight()
{
    if (m_pOwner == nullptr)
        return;
    // Works from the current height, so a second call shrinks the owner again.
    m_pOwner->resize(m_pOwner->width(), m_pOwner->height() - kShrinkPixels);
}
