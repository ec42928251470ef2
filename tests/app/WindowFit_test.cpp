// The window on a 1280 x 800 screen at 150 % scaling, 853 x 533 device-independent
// pixels (QT_SCALE_FACTOR and the screen come from this test's environment): the form's
// position would put Connect and Exit past the right edge. Also how the controls follow
// a resize, and the memo that only shows.

#include "app/WindowPlacement.h"
#include "tests/app/MainFormFixture.h"

#include <QLabel>
#include <QScreen>
#include <QTest>

#include <gtest/gtest.h>

namespace {

// Each case gives the free area of a screen, a frame size and a wanted top left corner, and
// expects the nearest corner at which the frame lies inside that area.
TEST(PositionWhollyInside, keepsTheWantedPlaceOrMovesJustFarEnough) {
    struct Case {
        const char* what;
        QRect available;
        QSize frame;
        QPoint wanted;
        QPoint expected;
    };
    // The largest corner that still fits a 490 x 263 frame is 853 - 490 = 363 across and 533 - 263
    // = 270 down. A wanted x of 502 therefore becomes 363, while its y of 190 stays. The second
    // screen does not start at 0,0, so its offset counts too: 1920 + 1280 - 490 = 2710 and 30 +
    // 770 - 263 = 537. A frame too large for the screen goes to the top left corner.
    const QRect screen(0, 0, 853, 533);
    const Case cases[] = {
        {"fits", screen, {490, 263}, {100, 100}, {100, 100}},
        {"fits exactly", screen, {490, 263}, {363, 270}, {363, 270}},
        {"past the right edge", screen, {490, 263}, {502, 190}, {363, 190}},
        {"past the bottom", screen, {490, 263}, {10, 400}, {10, 270}},
        {"before the left and top edges", screen, {490, 263}, {-20, -5}, {0, 0}},
        {"larger than the screen", screen, {1000, 600}, {502, 190}, {0, 0}},
        {"a second screen below a panel",
         {1920, 30, 1280, 770},
         {490, 263},
         {3000, 700},
         {2710, 537}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(PositionWhollyInside(c.available, c.frame, c.wanted), c.expected) << c.what;
}

TEST_F(MainFormTest, placement_onASmallScaledScreen_theWindowLiesWhollyOnIt) {
    TMain_Form& form = MakeForm();
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    const QRect available = form.screen()->availableGeometry();
    // The positions expected below hold for this screen size alone, so a different screen ends the
    // test here.
    ASSERT_EQ(available.size(), QSize(853, 533)) << "the test's screen is not in effect";

    EXPECT_TRUE(available.contains(form.frameGeometry()))
        << "frame " << form.frameGeometry().x() << "," << form.frameGeometry().y();
    // Moved just far enough: to the right edge, and not at all vertically.
    EXPECT_EQ(form.frameGeometry().right(), available.right());
    EXPECT_EQ(form.pos().y(), 190);
    for (const char* name : {"Connect_Button", "Exit_Button", "Button2"}) {
        const QWidget& button = Control<QPushButton>(name);
        // A button's own position is relative to its parent, so it is mapped to global coordinates
        // before it is compared with the screen.
        EXPECT_TRUE(available.contains(QRect(button.mapToGlobal(QPoint(0, 0)), button.size())))
            << name;
    }
}

TEST_F(MainFormTest, resize_memoGrowsWithTheWindow_buttonsKeepTheirDistanceToTheRightEdge) {
    TMain_Form& form = MakeForm();
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    const QSize designed = form.size();
    // The expected geometries below are worked out from this size of the central widget: 490 + 200
    // = 690 and 238 + 100 = 338.
    ASSERT_EQ(form.centralWidget()->size(), QSize(490, 238));

    struct Place {
        const char* name;
        QRect inForm;
    };
    // Connect ends at 407 + 75 = 482, which is 8 short of 490. Moved by 200 it ends at 682, again
    // 8 short of 690.
    const Place rightHand[] = {{"Connect_Button", {407, 109, 75, 25}},
                               {"Exit_Button", {408, 152, 75, 25}},
                               {"Button2", {384, 8, 98, 25}}};
    const QRect button1 = Control<QPushButton>("Button1").geometry();
    const QPoint label = Control<QLabel>("Label5").pos();

    form.resize(designed + QSize(200, 100));
    ASSERT_TRUE(WaitUntil([&] { return form.centralWidget()->size() == QSize(690, 338); }));
    // The memo's corner stays and its size takes up the whole growth: 385 + 200 = 585 and 159 +
    // 100 = 259.
    EXPECT_EQ(Memo().geometry(), QRect(8, 58, 585, 259));
    for (const Place& p : rightHand)
        EXPECT_EQ(Control<QPushButton>(p.name).geometry(), p.inForm.translated(200, 0)) << p.name;
    EXPECT_EQ(Control<QPushButton>("Button1").geometry(), button1);
    EXPECT_EQ(Control<QLabel>("Label5").pos(), label);

    // Back to the form's size, everything is where the form has it; the window does not
    // get smaller than the form.
    form.resize(designed - QSize(100, 100));
    // The size asked for would leave 390 x 138 inside. The window stops at 490 x 238 instead, its
    // lower limit.
    ASSERT_TRUE(WaitUntil([&] { return form.centralWidget()->size() == QSize(490, 238); }));
    EXPECT_EQ(Memo().geometry(), QRect(8, 58, 385, 159));
    for (const Place& p : rightHand)
        EXPECT_EQ(Control<QPushButton>(p.name).geometry(), p.inForm) << p.name;
}

TEST_F(MainFormTest, memo_showsOnly_typingChangesNothing_tabMovesOn) {
    TMain_Form& form = MakeForm();
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    Memo().setPlainText("shown\n");

    Memo().setFocus();
    ASSERT_TRUE(WaitUntil([&] { return Memo().hasFocus(); }));
    // In an editable memo the letters would add text, Backspace would delete and Return would
    // break the line, so each kind of edit is tried.
    QTest::keyClicks(&Memo(), "abc");
    QTest::keyClick(&Memo(), Qt::Key_Backspace);
    QTest::keyClick(&Memo(), Qt::Key_Return);
    EXPECT_EQ(MemoText(Memo()), "shown\n");

    // A multi-line text field can take Tab as input, so both the unchanged text and the new focus
    // are checked.
    QTest::keyClick(&Memo(), Qt::Key_Tab);
    EXPECT_EQ(MemoText(Memo()), "shown\n");
    EXPECT_TRUE(ConnectButton().hasFocus()) << "Tab moves to the next control";
}

} // namespace
