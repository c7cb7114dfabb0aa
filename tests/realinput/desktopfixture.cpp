/*
 * Gives each desktop test a demo server, a logged-in session, a main window and the host that ties
 * them together, all driven by real input. While a test runs, a timer notes the text of each
 * message box that becomes active and, if asked to, answers it with a real key press. The query
 * methods look the busy overlay and its button up in the window on each call, so they hold no
 * pointer that could go stale.
 */
#include "tests/realinput/desktopfixture.h"

#include "host/framework/busyoverlay.h"
#include "tests/realinput/realinput.h"
#include "tests/support/screendriver.h"

#include <QApplication>
#include <QLocale>
#include <QMdiArea>
#include <QMessageBox>
#include <QUrl>

namespace realinput {

// A skip or a failed ASSERT returns from here with the later members still null. TearDown runs all
// the same, hence its check of host.
void DesktopScreenTest::SetUp() {
    if (!available())
        GTEST_SKIP() << "no X session with xdotool (run through tests/realinput/xsession.sh)";
    if (!erp::e2e::built("rnf-server"))
        GTEST_SKIP() << "rnf-server is not built in " << erp::e2e::binDir().toStdString();
    demo = std::make_unique<erp::e2e::DemoServer>(QStringList{}, demoOptions());
    ASSERT_TRUE(demo->ok()) << demo->failure().toStdString();
    demo->connectAsDemo(session);
    QLocale::setDefault(QLocale(QLocale::Portuguese, QLocale::Brazil));
    window = createWindow();
    const QUrl url(demo->url());
    host = std::make_unique<erp::framework::DesktopHost>([] { return QStringLiteral("DEMO"); },
                                                          [url] { return url; }, window.get());
    erp::framework::setHost(host.get());
    answerer_ = std::make_unique<QTimer>();
    answerer_->setInterval(50);
    QObject::connect(answerer_.get(), &QTimer::timeout, [this] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        // The key goes to whichever window has the focus, so the box must be active first.
        // Remembering the box keeps one that is slow to close from being noted and answered twice.
        if (!box || box == answered_ || !box->isActiveWindow())
            return;
        answered_ = box;
        messages << box->text();
        if (answerMessages)
            key(QStringLiteral("Return"));
    });
    answerer_->start();
    showWindow();
    ASSERT_TRUE(waitActive(window.get())) << "the window manager never activated the main window";
}

std::unique_ptr<QMainWindow> DesktopScreenTest::createWindow() {
    auto plain = std::make_unique<QMainWindow>();
    plain->setWindowTitle(QStringLiteral("ERP"));
    plain->setCentralWidget(new QMdiArea);
    plain->resize(1200, 860);
    return plain;
}

void DesktopScreenTest::TearDown() {
    // The timer goes first, so that no tick runs during the teardown. The host is unregistered
    // before it is destroyed, and destroyed before the window it was given.
    answerer_.reset();
    rnftest::closeGenerationScreen();
    if (host) {
        erp::framework::setHost(nullptr);
        host.reset();
    }
    window.reset();
    if (session.loggedIn())
        session.logout(5000);
}

TfrmGeraRNF* DesktopScreenTest::openScreen() {
    TfrmGeraRNF* screen = rnftest::openGenerationScreen();
    if (!screen)
        return nullptr;
    // Real keys need the focus inside the screen, so an active window alone isn't enough; null
    // tells the test that this never came about.
    const bool ready = waitFor([screen] {
        return screen->isActiveWindow() && QApplication::focusWidget() && screen->isAncestorOf(QApplication::focusWidget());
    });
    return ready ? screen : nullptr;
}

QPushButton* DesktopScreenTest::cancelButton() const {
    return window->findChild<QPushButton*>(QStringLiteral("busyCancel"));
}

bool DesktopScreenTest::busy() const {
    auto* overlay = window->findChild<erp::framework::BusyOverlay*>();
    return overlay && overlay->depth() > 0;
}

QString DesktopScreenTest::busyDetail() const {
    auto* overlay = window->findChild<erp::framework::BusyOverlay*>();
    return overlay ? overlay->detail() : QString();
}

QWidget* DesktopScreenTest::messageBox() const {
    auto* modal = QApplication::activeModalWidget();
    return qobject_cast<QMessageBox*>(modal) ? modal : nullptr;
}

}  // namespace realinput
