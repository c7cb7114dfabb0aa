#pragma once
// The generation screen opened in this process against a real rnf-server with a fresh demo database, through
// a scripted host logged in as DEMO; pictures go to build/artifacts/ for a person to look at.

#include "generation/cli_sdx35000.h"
#include "host/framework/pagecontrol.h"
#include "host/net/session.h"
#include "host/testing/scriptedhost.h"
#include "tests/e2e/e2esupport.h"
#include "tests/support/screendriver.h"

#include <QApplication>
#include <QDir>
#include <QLocale>
#include <QTest>
#include <QUrl>

#include <gtest/gtest.h>

#include <memory>

namespace erp::e2e {

inline QString artifactsDir() {
    QDir dir(erp::e2e::binDir() + "/../artifacts");
    dir.mkpath(".");
    return dir.absolutePath();
}

class GenerationEndToEnd : public ::testing::Test {
protected:
    void SetUp() override {
        if (!erp::e2e::built("rnf-server"))
            GTEST_SKIP() << "rnf-server is not built in " << erp::e2e::binDir().toStdString();
        demo = std::make_unique<erp::e2e::DemoServer>();
        ASSERT_TRUE(demo->ok()) << demo->failure().toStdString();
        const QUrl url(demo->url());
        demo->connectAsDemo(session);
        QLocale::setDefault(QLocale(QLocale::Portuguese, QLocale::Brazil));
        host.setOperator("DEMO");
        host.setServer(url.host(), url.port());
    }
    void TearDown() override {
        rnftest::closeGenerationScreen();
        if (session.loggedIn())
            session.logout(5000);
    }
    void open(TfrmGeraRNF& screen, erp::framework::TTabSheet* tab, const char* picture) {
        ASSERT_TRUE(rnftest::clickTab(screen, tab)) << picture;
        QApplication::processEvents();
        const QString path = artifactsDir() + "/" + picture;
        EXPECT_TRUE(screen.grab().save(path)) << path.toStdString();
    }

    std::unique_ptr<erp::e2e::DemoServer> demo;
    erp::net::Session session;
    erp::testing::ScriptedHost host;
};

}  // namespace erp::e2e
