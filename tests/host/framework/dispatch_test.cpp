// The abort and dispatch rules, and the busy animation staying balanced on every path.

#include "host/framework/dispatch.h"
#include "host/testing/scriptedhost.h"

#include <QPushButton>
#include <QTimer>
#include <QtTest/QTest>

#include <gtest/gtest.h>

using namespace erp::framework;
using erp::net::RemoteResult;
using erp::testing::ScriptedHost;

// Checks what happens to a failure raised inside a dispatched step, whether by MensErro,
// CheckResultServ, EAbort or another exception. ScriptedHost stands in for the desktop and records
// messages, busy events and the cursor; creating it installs it and destroying it puts the
// previous host back, so it must exist before anything is dispatched. The dispatch functions stop
// the exception at their boundary: tryDispatch returns whether the step completed,
// tryDispatchQuietly also hands back the failure text, and the on function gives signal handlers
// the same protection.
TEST(Dispatch, AbortIsSilentOtherErrorsAreShown) {
    ScriptedHost host;
    bool after = false;
    EXPECT_FALSE(tryDispatch([&] {
        // With true, MensErro shows its text and then leaves by an exception, so the next line is
        // not reached. The boundary must not show that text a second time.
        MensErro(QStringLiteral("Filial deve ser informada."), true);
        after = true;
    }));
    EXPECT_FALSE(after);
    dispatch([] { throw EAbort(); });
    dispatch([] { throw std::runtime_error("Falha de leitura: campo 'CDFILIAL'."); });
    // Not derived from std::exception, so it carries no text to show and the operator gets the
    // generic message. In all, four failing steps give three messages, because EAbort adds none.
    dispatch([] { throw 42; });
    EXPECT_TRUE(tryDispatch([] {}));
    EXPECT_EQ(host.errors, (QStringList{QStringLiteral("Filial deve ser informada."),
                                        QStringLiteral("Falha de leitura: campo 'CDFILIAL'."),
                                        QStringLiteral("Erro inesperado ao executar a operação.")}));
}

TEST(Dispatch, MensErroWithoutAbortReturns) {
    ScriptedHost host;
    // With false the message is recorded but the step runs to its end, so it counts as completed.
    EXPECT_TRUE(tryDispatch([] { MensErro(QStringLiteral("aviso"), false); }));
    EXPECT_EQ(host.errors, QStringList{QStringLiteral("aviso")});
}

// A quiet step hands its first failure back instead of showing it, whatever raised it; a handler of
// another event that runs meanwhile (inside a nested loop) still shows its own.
TEST(Dispatch, QuietStepHandsItsFailureBackAndOthersStillShowTheirs) {
    ScriptedHost host;
    const struct {
        const char* name;
        std::function<void()> step;
        const char* failure;
    } cases[] = {
        {"MensErro", [] { MensErro(QStringLiteral("Filial deve ser informada."), true); },
         "Filial deve ser informada."},
        {"servidor", [] { CheckResultServ(RemoteResult::failure(-1, QStringLiteral("Sem resposta.")), true, 0); },
         "Sem resposta."},
        {"exceção", [] { throw std::runtime_error("Pacote de dados inválido."); }, "Pacote de dados inválido."},
        {"aviso e depois erro",
         [] {
             // The first message does not stop the step, yet it is the one handed back: the later
             // exception must not replace "primeiro" with "segundo".
             MensErro(QStringLiteral("primeiro"), false);
             throw std::runtime_error("segundo");
         },
         "primeiro"},
        {"aborto silencioso", [] { throw EAbort(); }, ""},
    };
    for (const auto& c : cases) {
        // Starts with a text so that the silent abort has to clear it: a failure without a message
        // yields an empty string, not the old value.
        QString failure = QStringLiteral("antes");
        EXPECT_FALSE(tryDispatchQuietly(c.step, failure)) << c.name;
        EXPECT_EQ(failure, QString::fromUtf8(c.failure)) << c.name;
    }
    QString failure;
    EXPECT_TRUE(tryDispatchQuietly([] {}, failure));
    EXPECT_TRUE(failure.isEmpty());
    EXPECT_TRUE(host.errors.isEmpty()) << host.errors.join("; ").toStdString();

    EXPECT_FALSE(tryDispatchQuietly(
        [] {
            // A dispatch nested in a quiet step shows its own error on the host and swallows the
            // abort, so the step goes on and its own failure is the one handed back.
            dispatch([] { MensErro(QStringLiteral("de outro evento"), true); });
            MensErro(QStringLiteral("do passo"), true);
        },
        failure));
    EXPECT_EQ(failure, "do passo");
    EXPECT_EQ(host.errors, QStringList{QStringLiteral("de outro evento")});
    // The host already holds one message from the nested handler; this one makes two, so quietness
    // ended with the step even though the step failed.
    dispatch([] { MensErro(QStringLiteral("depois"), true); });
    EXPECT_EQ(host.errors.size(), 2) << "shown again once the quiet step is over";
}

TEST(Dispatch, NoExceptionLeavesASignalHandler) {
    ScriptedHost host;
    QPushButton button;
    int clicks = 0;
    bool checkedSeen = false;
    // Qt does not support exceptions passing out of a slot through signal emission, so the wrapper
    // has to catch them inside the connection.
    on(&button, &QPushButton::clicked, &button, [&] {
        ++clicks;
        throw std::runtime_error("erro no clique");
    });
    on(&button, &QPushButton::toggled, &button, [&](bool checked) { checkedSeen = checked; });
    // Needed for the toggled signal. A click on a checkable button emits toggled before clicked,
    // so the first click delivers true to the second handler before the first one throws.
    button.setCheckable(true);
    button.click();
    EXPECT_EQ(clicks, 1);
    EXPECT_TRUE(checkedSeen);
    EXPECT_EQ(host.errors, QStringList{QStringLiteral("erro no clique")});

    // a timer handler that aborts inside the event loop: swallowed there, the loop goes on
    QTimer timer;
    timer.setSingleShot(true);
    bool ran = false;
    on(&timer, &QTimer::timeout, &timer, [&] {
        ran = true;
        throw EAbort();
    });
    // The handler runs only once an event loop turns, which qWaitFor does for up to 2000 ms.
    timer.start(0);
    EXPECT_TRUE(QTest::qWaitFor([&] { return ran; }, 2000));
    // Still the one message from the click: the abort in the timer added none.
    EXPECT_EQ(host.errors.size(), 1);
}

TEST(Dispatch, CheckResultServShowsTheServerTextAndAborts) {
    ScriptedHost host;
    // A successful result comes back with its value unchanged, so a caller can wrap a remote call
    // and go on using what it returns.
    const RemoteResult ok = CheckResultServ(RemoteResult::success(R"({"fields":[],"rows":[]})"), true, 0);
    EXPECT_TRUE(ok.ok());
    EXPECT_EQ(ok.valueJson(), R"({"fields":[],"rows":[]})");
    EXPECT_TRUE(host.errors.isEmpty());

    bool after = false;
    EXPECT_FALSE(tryDispatch([&] {
        CheckResultServ(RemoteResult::failure(-32003, QStringLiteral("Filial 0099 não permitida.")), true, 0);
        after = true;
    }));
    EXPECT_FALSE(after);
    // a failure without a text still tells the operator something
    dispatch([] { CheckResultServ(RemoteResult::failure(-32603, QString()), true, 0); });
    // Fatal on a mismatch because the lines below index both entries.
    ASSERT_EQ(host.errors.size(), 2);
    EXPECT_EQ(host.errors[0], QStringLiteral("Filial 0099 não permitida."));
    // The failure had a null text, so the message shown must at least carry the error code.
    EXPECT_TRUE(host.errors[1].contains(QStringLiteral("-32603")));
}

TEST(Dispatch, BusyGuardBalancesNestedShowsOnEveryPath) {
    ScriptedHost host;
    dispatch([] {
        BusyGuard outer(nullptr, 1);
        { BusyGuard inner(nullptr, 6); }
        // Still alive when the exception is thrown. Unwinding destroys it before the outer guard,
        // taking the depth from 2 to 1 and then to 0.
        BusyGuard again(nullptr, 6);
        throw std::runtime_error("falha no meio");
    });
    dispatch([] {
        BusyGuard busy(nullptr, 6);
        MensErro(QStringLiteral("sem dados"), true);
    });
    EXPECT_EQ(host.busyDepth(), 0);
    EXPECT_EQ(host.busyKindsShown(), (std::vector<int>{1, 6, 6, 6}));
    std::vector<int> depths;
    for (const auto& event : host.busyEvents)
        depths.push_back(event.depth);
    // The first action gives 1, 2 and 1 for the outer and inner guards, 2 for the third, then 1
    // and 0 while unwinding. The second action gives 1 and 0. Shows and hides are both recorded,
    // so four guards make eight events.
    EXPECT_EQ(depths, (std::vector<int>{1, 2, 1, 2, 1, 0, 1, 0}));
    EXPECT_EQ(host.errors.size(), 2);
}

TEST(Dispatch, HostAccessorsReadTheInstalledHostAtEachUse) {
    {
        // Kept in its own block so that its destructor has run before the checks on the missing
        // host.
        ScriptedHost host;
        host.setOperator(QStringLiteral("OP07"));
        host.setServer(QStringLiteral("srv-filial"), 8211);
        EXPECT_EQ(Operador(), QStringLiteral("OP07"));
        host.setOperator(QStringLiteral("OP08"));
        EXPECT_EQ(Operador(), QStringLiteral("OP08"));
        EXPECT_EQ(WebURL(), QStringLiteral("srv-filial"));
        EXPECT_EQ(WebPort(), 8211);
        EXPECT_TRUE(EmptyString(QString()));
        // A single space is not empty: the text is not trimmed first.
        EXPECT_FALSE(EmptyString(QStringLiteral(" ")));
    }
    // the scripted host put the previous (none) back; using a service now is a clear error
    EXPECT_EQ(currentHost(), nullptr);
    EXPECT_THROW(Operador(), std::logic_error);
}

TEST(Dispatch, AnActionEndedEarlyLeavesNoHourglass) {
    ScriptedHost host;
    // Each failing action ends with the cursor it began with. The inner one began under the
    // hourglass and leaves it, while the outer one began with the arrow and returns to it.
    dispatch([&] {
        host.setScreenCursor(Qt::WaitCursor);
        // a handler inside (a modal dialog's) fails: the hourglass of the running action stays
        dispatch([] { MensErro(QStringLiteral("dentro"), true); });
        EXPECT_EQ(host.screenCursor(), Qt::WaitCursor);
        throw std::runtime_error("fora");
    });
    EXPECT_EQ(host.screenCursor(), Qt::ArrowCursor);
    dispatch([&] { host.setScreenCursor(Qt::WaitCursor); });  // a completed action keeps what it chose
    EXPECT_EQ(host.screenCursor(), Qt::WaitCursor);
}
