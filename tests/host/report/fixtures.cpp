/*
 * Gives the report tests a throwaway environment: a definitions folder and a SQLite client
 * database that enter the program's global settings when constructed and leave them when
 * destroyed, and a screen that runs reports over both. ScreenTest ties them together. Its members
 * exist before SetUp writes TST99001 and creates the screen, and TearDown deletes the screen
 * before they go. A run started by text() takes its parameters from the screen's handler and
 * writes a file, which is then read back.
 */
#include "fixtures.h"

#include "host/db/dtmdbgeral.h"
#include "host/framework/hostservices.h"
#include "host/framework/screen.h"
#include "host/report/definition.h"
#include "host/report/reportdesignerdialog.h"

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QRegularExpression>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>

#include <gtest/gtest.h>

namespace erp::report::test {

// The setting is global, so two of these alive at once would disturb each other: the later one
// takes over, and the first to go clears the setting for both.
DefinitionsFolder::DefinitionsFolder() {
    setDefinitionsFolder(dir_.path());
}
DefinitionsFolder::~DefinitionsFolder() {
    setDefinitionsFolder(QString());
}

QString DefinitionsFolder::write(const QString& code, const QByteArray& json) const {
    const QString path = dir_.filePath(code + QStringLiteral(".json"));
    // WriteOnly truncates, so writing a code again replaces its definition. The file is closed
    // when `out` leaves scope, before the caller can load it.
    QFile out(path);
    EXPECT_TRUE(out.open(QIODevice::WriteOnly));
    out.write(json);
    return path;
}

ClientDatabase::ClientDatabase() {
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("report-setup"));
        db.setDatabaseName(file());
        EXPECT_TRUE(db.open());
    }
    // Qt wants no QSqlDatabase handle left when a connection is removed; the inner block ends the
    // life of `db` first.
    QSqlDatabase::removeDatabase(QStringLiteral("report-setup"));
    exec(
        QStringLiteral("CREATE TABLE RNF (CDFILIAL TEXT, NMFILIAL TEXT, NRRNF INTEGER, DTRNF TEXT, IDSTATUS TEXT, "
                       "VALOR REAL, OBS TEXT)"));
    // Dates are stored as yyyy-MM-dd texts, so the query's BETWEEN compares them in date order.
    // Status X has no word in the definition, and the notes include both an empty text and a NULL.
    exec(QStringLiteral(
        "INSERT INTO RNF VALUES ('0001','Matriz',10,'2026-12-01','P',1000.25,'Conferida'),"
        "('0001','Matriz',11,'2026-12-02','I',234.25,'Observação muito longa que não cabe na coluna de notas'),"
        "('0001','Matriz',12,'2026-12-05','R',0.5,''),('0002','Centro',20,'2026-12-03','P',10,NULL),"
        "('0002','Centro',21,'2026-12-04','X',5,'Status sem palavra'),('0003','Norte',30,'2026-11-15','P',99,'')"));
    erp::db::dtmDBGeral().setConnectionSetting(QStringLiteral("sqlite:") + file());
}

ClientDatabase::~ClientDatabase() {
    // Runs before dir_ is destroyed, so the database file is no longer held open when its folder
    // is deleted.
    erp::db::dtmDBGeral().close();
}

// Opens a connection of its own for each call, apart from the one in dtmDBGeral. The query and the
// handle both end with the inner block, before the connection is removed.
void ClientDatabase::exec(const QString& sql) const {
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("report-exec"));
        db.setDatabaseName(file());
        EXPECT_TRUE(db.open());
        QSqlQuery query(db);
        EXPECT_TRUE(query.exec(sql)) << sql.toStdString() << ": " << query.lastError().text().toStdString();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("report-exec"));
}

// %1 is the only placeholder; another % followed by a digit in the JSON would be open to arg() as
// well. Tests alter this text by exact search and replace, so its spacing matters.
QByteArray rnfDefinition(const QString& code) {
    return QString::fromUtf8(R"json({
  "format": 1, "code": "%1", "title": "RNF por filial", "orientation": "portrait",
  "query": ["SELECT CDFILIAL, NMFILIAL, NRRNF, DTRNF, IDSTATUS, VALOR, OBS",
            "  FROM RNF",
            " WHERE DTRNF BETWEEN date(:P_DTINICIAL) AND date(:P_DTFINAL)",
            " ORDER BY CDFILIAL, NRRNF"],
  "columns": [
    {"field": "NRRNF", "title": "RNF", "width": 6, "align": "right"},
    {"field": "DTRNF", "title": "Data", "width": 10, "format": "dd/MM/yyyy"},
    {"field": "IDSTATUS", "title": "Status", "width": 10, "align": "center",
     "values": {"P": "Pendente", "I": "Importada", "R": "Processada"}},
    {"field": "VALOR", "title": "Valor", "width": 14, "align": "right", "format": "#,##0.00"},
    {"field": "OBS", "title": "Observação", "width": 24}
  ],
  "groups": [{"field": "CDFILIAL", "label": "Filial {CDFILIAL} - {NMFILIAL}", "count": true, "sum": ["VALOR"]}],
  "total": {"count": true, "sum": ["VALOR"]}
})json")
        .arg(code)
        .toUtf8();
}

ReportScreen::ReportScreen() : TfrmDadosGerRel(QStringLiteral("frmRelatorioTeste")) {
    // The prefix that a report's two digits complete: TST990 and 01 give TST99001.
    lblCodRel->setText(QStringLiteral("TST990"));
    // Reads branch, from and to at each run, so a test may change them after the screen is
    // created.
    rpddPadrao->OnBeforeGetQueryParams = [this](TReportParams& params, bool& flag) {
        EXPECT_FALSE(flag);
        ++events;
        paramsSeen = params.names();
        const auto set = [&](const QString& name, const QVariant& value) {
            // Names the query does not declare are skipped. With rnfDefinition() five are tried,
            // and paramsSet ends up with P_DTINICIAL and P_DTFINAL.
            if (!rpddPadrao->ExistParam(params, name))
                return;
            params.ParamByName(name).setValue(value);
            paramsSet << name;
        };
        set(QStringLiteral("P_CDFILIAL"), branch);
        set(QStringLiteral("P_IDSTATUS"), QStringLiteral("P_I_R"));
        set(QStringLiteral("P_DTINICIAL"), QDateTime(from, QTime(0, 0)));
        set(QStringLiteral("P_DTFINAL"), QDateTime(to, QTime(0, 0)));
        set(QStringLiteral("P_CDOPERADOR"), erp::framework::Operador());
    };
}

TfrmDadosGerRel::ReportHeader ReportScreen::reportHeader() const {
    return {QStringLiteral("Filiais: %1").arg(branch == QLatin1String("T") ? QStringLiteral("todas") : branch),
            QStringLiteral("Período: %1 a %2")
                .arg(from.toString(QStringLiteral("dd/MM/yyyy")), to.toString(QStringLiteral("dd/MM/yyyy")))};
}

void ScreenTest::SetUp() {
    folder.write(QStringLiteral("TST99001"), rnfDefinition());
    screen = erp::framework::createScreen<ReportScreen>();
    ASSERT_TRUE(screen);
}

// `screen` is a QPointer, so it is null if the screen was already destroyed or never created, and
// the delete then does nothing.
void ScreenTest::TearDown() {
    delete screen;
}

QString ScreenTest::path(const QString& name) const {
    return QDir(dir.path()).filePath(name);
}

QString ScreenTest::text(const QString& name) {
    screen->runReportToFile(ReportTarget::Text, path(name));
    return QString::fromUtf8(readFile(path(name)));
}

QByteArray readFile(const QString& path) {
    QFile in(path);
    return in.open(QIODevice::ReadOnly) ? in.readAll() : QByteArray();
}

int pdfPages(const QByteArray& pdf) {
    // The lookahead keeps out /Type /Pages, the node of the page tree, which would otherwise add
    // to the count.
    static const QRegularExpression page(QStringLiteral("/Type\\s*/Page(?![s\\w])"));
    int count = 0;
    // Latin-1 maps each byte to one character, so the binary parts of the PDF cannot upset the
    // decoding.
    for (auto match = page.globalMatch(QString::fromLatin1(pdf)); match.hasNext(); match.next())
        ++count;
    return count;
}

}  // namespace erp::report::test
