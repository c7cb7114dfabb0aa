// The harness itself: a key typed and a click given through the X server arrive where a person's would.

#include "tests/realinput/realinput.h"

#include <QEventLoop>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>
#include <QWidget>

#include <gtest/gtest.h>

namespace {

TEST(RealInput, KeysGoToTheFocusedControlAndClicksToTheControlUnderThePointer) {
    if (!realinput::available())
        GTEST_SKIP() << "no X session with xdotool (run through tests/realinput/xsession.sh)";
    QWidget window;
    auto* edit = new QLineEdit(&window);
    auto* button = new QPushButton(QStringLiteral("OK"), &window);
    auto* layout = new QVBoxLayout(&window);
    layout->addWidget(edit);
    layout->addWidget(button);
    int clicks = 0;
    QObject::connect(button, &QPushButton::clicked, [&] { ++clicks; });
    window.show();
    ASSERT_TRUE(realinput::waitActive(&window));
    edit->setFocus();
    ASSERT_TRUE(realinput::type(QStringLiteral("ABC 12")));
    EXPECT_TRUE(realinput::waitFor([&] { return edit->text() == QStringLiteral("ABC 12"); }, 5000)) << edit->text().toStdString();
    ASSERT_TRUE(realinput::key(QStringLiteral("shift+Home")));
    ASSERT_TRUE(realinput::key(QStringLiteral("Delete")));
    EXPECT_TRUE(realinput::waitFor([&] { return edit->text().isEmpty(); }, 5000));
    ASSERT_TRUE(realinput::click(button));
    EXPECT_TRUE(realinput::waitFor([&] { return clicks == 1; }, 5000));
    // A timer's action runs while a nested loop waits, as during a remote call.
    QEventLoop loop;
    realinput::When quit([] { return true; }, [&] { loop.quit(); });
    loop.exec();
    EXPECT_TRUE(quit.done());
    EXPECT_FALSE(realinput::screenshot(QStringLiteral("realinput_harness")).isEmpty());
}

}  // namespace
