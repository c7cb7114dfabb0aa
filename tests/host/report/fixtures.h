#pragma once
// What the report tests share: a definitions folder of their own, a client database with a few RNF
// rows, and a report screen with the prefix "TST990" whose parameter handler sets the screen's five
// names as the reports screen does.

#include "host/report/frmdadosgerrel.h"
#include "host/report/reportparams.h"
#include "host/testing/scriptedhost.h"

#include <QDate>
#include <QString>
#include <QStringList>
#include <QPointer>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace erp::report::test {

// A temporary definitions folder, set as the definitions folder while it lives.
class DefinitionsFolder {
public:
    DefinitionsFolder();
    ~DefinitionsFolder();
    QString path() const { return dir_.path(); }
    QString write(const QString& code, const QByteArray& json) const;  // <code>.json; returns its path

private:
    QTemporaryDir dir_;
};

// A SQLite file with table RNF (CDFILIAL, NMFILIAL, NRRNF, DTRNF, IDSTATUS, VALOR, OBS) behind
// dtmDBGeral while it lives: 0001 Matriz holds RNF 10, 11, 12 (1.000,25 + 234,25 + 0,50), 0002 Centro
// holds 20 and 21 (10,00 + 5,00), all dated 2026-12-01 to 2026-12-05, and 0003 Norte's RNF 30 dated
// 2026-11-15; RNF 11's note is longer than its column.
class ClientDatabase {
public:
    ClientDatabase();
    ~ClientDatabase();
    void exec(const QString& sql) const;
    QString file() const { return dir_.filePath(QStringLiteral("client.db")); }

private:
    QTemporaryDir dir_;
};

// The grouped report over RNF that the tests run: its query declares only the two dates.
QByteArray rnfDefinition(const QString& code = QStringLiteral("TST99001"));

class ReportScreen : public TfrmDadosGerRel {
public:
    ReportScreen();
    ReportHeader reportHeader() const override;
    // What the handler saw and set, in order.
    QStringList paramsSeen;
    QStringList paramsSet;
    int events = 0;
    QString branch = QStringLiteral("T");
    QDate from{2026, 12, 1};
    QDate to{2026, 12, 5};
};

// A created ReportScreen over the definition TST99001 (rnfDefinition) and the client database, a
// scripted host, and a folder for the files written.
class ScreenTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    QString path(const QString& name) const;
    // The chosen report as text, written to `name` in the folder.
    QString text(const QString& name = QStringLiteral("r.txt"));

    erp::testing::ScriptedHost host;
    DefinitionsFolder folder;
    ClientDatabase db;
    QTemporaryDir dir;
    QPointer<ReportScreen> screen;
};

// Bytes of a file; empty when it does not exist.
QByteArray readFile(const QString& path);
// Pages of a PDF file.
int pdfPages(const QByteArray& pdf);

}  // namespace erp::report::test
