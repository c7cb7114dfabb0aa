// The branch scope against the real rnf-server with its demo data, over HTTP on the loopback.

#include "generation/cli_sdx35000.h"
#include "host/data/dataset.h"
#include "host/framework/buttons.h"
#include "host/framework/dateedit.h"
#include "host/net/httptransport.h"
#include "host/net/session.h"
#include "host/testing/scriptedhost.h"

#include <QApplication>
#include <QDate>
#include <QProcess>
#include <QRadioButton>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

const QString kPassword = QStringLiteral("senha-de-teste");
const QDate kToday(2026, 12, 18);

QString binary(const char* name) { return qEnvironmentVariable("RNF_BIN_DIR") + QLatin1Char('/') + name; }

erp::data::DateValue dateValue(const QDate& date) { return double(QDate(1899, 12, 30).daysTo(date)); }

// A demo database and an rnf-server on 127.0.0.1 with a port of the system's choice, for the whole suite.
class DemoServer {
public:
    DemoServer()
    {
        const QString db = QStringLiteral("sqlite:") + dir_.filePath(QStringLiteral("rnf.db"));
        QProcess init;
        init.setProcessChannelMode(QProcess::ForwardedErrorChannel);  // the server's own words, on failure
        init.start(binary("rnf-server"), {"init", "--db", db, "--demo", "--demo-today", kToday.toString(Qt::ISODate),
                                          "--demo-password", kPassword});
        if (!init.waitForFinished(120000) || init.exitCode() != 0)
            throw std::runtime_error("rnf-server init falhou");

        server_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        server_.start(binary("rnf-server"), {"--db", db, "--listen", "127.0.0.1:0", "--threads", "2"});
        const QRegularExpression listening(QStringLiteral("listening on 127\\.0\\.0\\.1:(\\d+)"));
        QByteArray out;
        while (port_ == 0 && server_.waitForReadyRead(30000)) {
            out += server_.readAllStandardOutput();
            if (const auto match = listening.match(QString::fromUtf8(out)); match.hasMatch())
                port_ = match.captured(1).toInt();
        }
        if (port_ == 0)
            throw std::runtime_error("rnf-server não começou a ouvir");
    }
    ~DemoServer()
    {
        server_.terminate();
        if (!server_.waitForFinished(10000))
            server_.kill();
        server_.waitForFinished(5000);
    }
    int port() const { return port_; }

private:
    QTemporaryDir dir_;
    QProcess server_;
    int port_ = 0;
};

class BranchesOnServer : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        try {
            server = new DemoServer;
        } catch (const std::exception& e) {
            serverError = e.what();
        }
    }
    static void TearDownTestSuite() { delete server; }

    void SetUp() override
    {
        ASSERT_NE(server, nullptr) << serverError;
        session.login(QUrl(QStringLiteral("http://127.0.0.1:%1").arg(server->port())), "DEMO", kPassword, 10000);
        erp::net::setTransportFactory([this] {
            erp::net::HttpOptions options;
            options.token = [this] { return session.token(); };
            return erp::net::makeHttpTransport(options);
        });
        host.setOperator("DEMO");
        host.setServer("127.0.0.1", server->port());
        Cli_sdx35000::criaGeraRNF();
        ASSERT_TRUE(Cli_sdx35000::boCriado);
        screen = Cli_sdx35000::frmGeraRNF;
        screen->depRNFde->SetDate(dateValue(kToday.addDays(-60)));
        screen->depRNFate->SetDate(dateValue(kToday));
    }
    void TearDown() override
    {
        if (Cli_sdx35000::boCriado)
            screen->close();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        erp::net::setTransportFactory({});
        if (session.loggedIn())
            session.logout(5000);
    }

    // The branch codes of the loaded branch list, and the unit codes of every loaded header.
    QSet<QString> loadedBranches() const { return values(*screen->cdsFilialRNF, "CDFILIAL"); }
    QSet<QString> loadedHeaderUnits() const { return values(*screen->cdsCabecalhoRNF, "COD_UNIDADE_NL"); }
    QSet<QString> unitsOf(const QSet<QString>& branches) const
    {
        QSet<QString> units;
        erp::data::ClientDataSet& set = *screen->cdsFilialRNF;
        for (set.first(); !set.eof(); set.next())
            if (branches.contains(set.fieldByName("CDFILIAL").asString()))
                units.insert(set.fieldByName("CDFILIALEXT").asString());
        return units;
    }

    static QSet<QString> values(erp::data::ClientDataSet& set, const char* field)
    {
        const bool filtered = set.filtered();
        set.setFiltered(false);
        QSet<QString> found;
        for (set.first(); !set.eof(); set.next())
            found.insert(set.fieldByName(field).asString());
        set.setFiltered(filtered);
        return found;
    }

    static DemoServer* server;
    static inline std::string serverError;
    erp::net::Session session;
    erp::testing::ScriptedHost host;
    TfrmGeraRNF* screen = nullptr;
};

DemoServer* BranchesOnServer::server = nullptr;

TEST_F(BranchesOnServer, PickedBranchesAloneAreSearched)
{
    screen->rbtFilialL->click();
    host.pickInListSearch({"0001", "0003"});
    screen->btpFilial->click();
    ASSERT_EQ(host.listSearches.size(), 1u);
    EXPECT_EQ(host.listSearches[0].keysOffered, QStringList({"0001", "0002", "0003", "0004", "0005"}));

    screen->sbtVerificar->click();

    ASSERT_TRUE(host.errors.isEmpty()) << host.errors.join('\n').toStdString();
    EXPECT_EQ(loadedBranches(), QSet<QString>({"0001", "0003"}));
    const QSet<QString> units = loadedHeaderUnits();
    EXPECT_FALSE(units.isEmpty());
    EXPECT_EQ(units, unitsOf({"0001", "0003"}));

    // A selection naming a branch the operator is not linked to is refused by the server and shown as such;
    // the lists stay as they were.
    screen->stFilialSel = QStringLiteral("0001,0006");
    screen->sbtVerificar->click();
    EXPECT_EQ(host.errors, QStringList({"Filial 0006 não está liberada para o operador DEMO."}));
    EXPECT_EQ(loadedBranches(), QSet<QString>({"0001", "0003"}));
    EXPECT_EQ(host.busyDepth(), 0);
}

}  // namespace
