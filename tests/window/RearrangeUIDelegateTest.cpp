/*
 * Pins down the geometry arithmetic of the layout helper on a small tree of plain widgets. Each
 * test starts from the rectangles set in SetUp, works on them through the helper and compares the
 * resulting sizes and positions. The placing calls also choose the target that a later MoveTarget
 * acts on.
 */
#include "app/RearrangeUIDelegate.h"

#include "QtTestSupport.h"

#include <gtest/gtest.h>

#include <QWidget>

namespace {

class RearrangeUIDelegateTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        EnsureApplication();
        m_owner.resize(300, 500);
        for (QWidget* child : {&m_upper, &m_lower, &m_moving})
            child->setParent(&m_owner);
        m_upper.setGeometry(20, 100, 200, 80);
        m_lower.setGeometry(24, 200, 190, 10);
        m_moving.setGeometry(5, 5, 50, 30);
    }

    // Declared before its children so that it is destroyed last: each child then detaches itself
    // first, and the owner's destructor finds no child to delete.
    QWidget m_owner;
    QWidget m_upper;
    QWidget m_lower;
    QWidget m_moving;
};

TEST_F(RearrangeUIDelegateTest, MeasuresInParentCoordinates)
{
    CRearrangeUIDelegate rearrange(&m_owner);
    EXPECT_EQ(rearrange.GetRectInParent(&m_upper), QRect(20, 100, 200, 80));
    EXPECT_EQ(rearrange.GapBetween(&m_lower, &m_upper), 20) << "200 - (100 + 80)";
    EXPECT_EQ(rearrange.GetRectInParent(nullptr), QRect());
    EXPECT_EQ(rearrange.m_nMargin, 3) << "1 % of 300, rounded up";
    EXPECT_TRUE(rearrange.IsKindOf(RUNTIME_CLASS(CRearrangeUIDelegate)));
}

TEST_F(RearrangeUIDelegateTest, PlacesLikeAndBelowAnotherControl)
{
    CRearrangeUIDelegate rearrange(&m_owner);
    rearrange.PlaceLike(&m_upper, &m_moving);
    EXPECT_EQ(rearrange.m_pTarget, &m_moving);
    EXPECT_EQ(m_moving.geometry(), QRect(20, 100, 200, 80));

    // The top is 100 + 80 + 7 = 187, measured from the place m_moving has just taken; width and
    // height stay m_lower's own.
    rearrange.PlaceBelow(&m_lower, &m_moving, 7);
    EXPECT_EQ(rearrange.m_pTarget, &m_lower);
    EXPECT_EQ(m_lower.geometry(), QRect(20, 187, 190, 10)) << "left edge of the anchor, its bottom plus the gap";
}

TEST_F(RearrangeUIDelegateTest, MissingTargetMovesNothing)
{
    CRearrangeUIDelegate rearrange(&m_owner);
    rearrange.PlaceLike(&m_upper, nullptr);
    rearrange.PlaceBelow(nullptr, &m_upper, 5);
    EXPECT_EQ(rearrange.m_pTarget, nullptr);
    rearrange.MoveTarget(10, 10, 0, 0);
    EXPECT_EQ(m_upper.geometry(), QRect(20, 100, 200, 80));
}

TEST_F(RearrangeUIDelegateTest, ZeroWidthAndHeightTakeTheOwnerColumnsAndTheCurrentHeight)
{
    m_owner.resize(310, 500);
    CRearrangeUIDelegate rearrange(&m_owner);
    // Using one widget as both model and target selects it and leaves its geometry alone, so the
    // height of 30 that the zero below keeps is the one from SetUp.
    rearrange.PlaceLike(&m_moving, &m_moving);
    rearrange.MoveTarget(0, 0, 1, 2);
    // 310 - 2 * ceil(0.28 * 310) - 4 * ceil(0.01 * 310) = 310 - 174 - 16
    EXPECT_EQ(m_moving.geometry(), QRect(1, 2, 120, 30));
}

TEST_F(RearrangeUIDelegateTest, ShrinksTheOwnerBy92PixelsKeepingItsWidth)
{
    CRearrangeUIDelegate rearrange(&m_owner);
    rearrange.ShrinkOwnerHeight();
    EXPECT_EQ(m_owner.size(), QSize(300, 500 - 92));

    // Without an owner the margin is 0 and the shrink call has only to return.
    CRearrangeUIDelegate ownerless(nullptr);
    EXPECT_EQ(ownerless.m_nMargin, 0);
    ownerless.ShrinkOwnerHeight();
}

} // namespace
