#pragma once
// The generation screen as the client shows it, on the desktop of tests/realinput/xsession.sh: an MDI main
// window with the client's host services (the real busy layer with its "Cancelar", real message boxes), logged
// in as DEMO to a real rnf-server with a fresh demo database. Tests drive it with realinput's keys and clicks.

#include "generation/cli_sdx35000.h"
#include "host/framework/desktophost.h"
#include "host/net/session.h"
#include "tests/e2e/e2esupport.h"

#include <QMainWindow>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <QStringList>

#include <gtest/gtest.h>

#include <memory>

namespace realinput {

class DesktopScreenTest : public ::testing::Test {
protected:
    // Options for `rnf-server init --demo` (e.g. a larger --demo-size).
    virtual QStringList demoOptions() const { return {}; }
    // The main window the screen opens in (a plain MDI window by default) and how it is shown.
    virtual std::unique_ptr<QMainWindow> createWindow();
    virtual void showWindow() { window->show(); }

    void SetUp() override;
    void TearDown() override;

    // Opens the generation screen through its creator and waits until its window has the keyboard.
    TfrmGeraRNF* openScreen();
    // The busy layer's "Cancelar" (null before the first busy show).
    QPushButton* cancelButton() const;
    bool busy() const;
    QString busyDetail() const;  // what the busy layer says of the running call ("Carregando 1.200 itens…")
    // The message box the host shows (null when none is open).
    QWidget* messageBox() const;

    // Every message box the host showed, in order: its text. Each is answered as a person would with
    // Return (OK, or the default button: "Não" for a question) once it has the keyboard, unless a test
    // answers them itself (answerMessages false).
    QStringList messages;
    bool answerMessages = true;

    std::unique_ptr<erp::e2e::DemoServer> demo;
    erp::net::Session session;
    std::unique_ptr<QMainWindow> window;
    std::unique_ptr<erp::framework::DesktopHost> host;

private:
    std::unique_ptr<QTimer> answerer_;
    QPointer<QWidget> answered_;
};

}  // namespace realinput
