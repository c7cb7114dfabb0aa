// TADOIBQuery over a temporary SQLite database through dtmDBGeral.
#include "host/db/tadoibquery.h"
#include "tests/support/pgtest.h"

#include <QCoreApplication>
#include <QFile>
#include <QSqlDatabase>
#include <QSqlError>
#include <QUrl>
#include <QSqlQuery>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

using erp::data::FieldKind;
using erp::db::DbError;
using erp::db::TADOIBQuery;
using erp::db::TdtmDBGeral;

class BranchQuery : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        path = dir.filePath("client.db");
        {
            QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", "setup");
            db.setDatabaseName(path);
            ASSERT_TRUE(db.open());
            QSqlQuery q(db);
            for (const char* sql :
                 {"CREATE TABLE FILIAL (CDFILIAL TEXT, NMFILIAL TEXT, DTABERTURA TEXT, VLMETA REAL)",
                  "CREATE TABLE FILIOPER (CDFILIAL TEXT, CDOPERADOR TEXT)",
                  "INSERT INTO FILIAL VALUES ('0001','Matriz','2020-01-02',10.5),('0002','Centro',NULL,NULL),"
                  "('0003','Porto: norte','2021-03-04',7)",
                  "INSERT INTO FILIOPER VALUES ('0001','OP01'),('0003','OP01'),('0002','OP02')"})
                ASSERT_TRUE(q.exec(sql)) << sql;
        }
        QSqlDatabase::removeDatabase("setup");
        database.setConnectionSetting("sqlite:" + path);
    }
    void TearDown() override { database.close(); }

    void declare(TADOIBQuery& query) {
        query.addField("CDFILIAL", FieldKind::Text, 4);
        query.addField("NMFILIAL", FieldKind::Text, 30);
        query.addField("DTABERTURA", FieldKind::DateTime);
        query.addField("VLMETA", FieldKind::Float);
        query.SQL << "SELECT F.CDFILIAL, F.NMFILIAL, F.DTABERTURA, F.VLMETA FROM FILIAL F"
                  << "  JOIN FILIOPER O ON O.CDFILIAL = F.CDFILIAL"
                  << " WHERE O.CDOPERADOR = :P_CDOPERADOR AND F.NMFILIAL <> ':NAO_E_PARAMETRO' -- :nem_este"
                  << " ORDER BY F.CDFILIAL";
    }

    QTemporaryDir dir;
    QString path;
    TdtmDBGeral database;
};

TEST_F(BranchQuery, LoadsTheOperatorsBranchesIntoTheDataSet) {
    TADOIBQuery query(nullptr, &database);
    declare(query);
    query.ParamByName("p_cdoperador").setValue(QString("OP01"));
    query.Open();
    ASSERT_EQ(query.recordCount(), 2);
    EXPECT_EQ(query.fieldByName("CDFILIAL").asString(), "0001");
    EXPECT_DOUBLE_EQ(query.fieldByName("VLMETA").asFloat(), 10.5);
    EXPECT_DOUBLE_EQ(query.fieldByName("DTABERTURA").asDateTime(), QDate(1899, 12, 30).daysTo(QDate(2020, 1, 2)));
    query.next();
    EXPECT_EQ(query.fieldByName("NMFILIAL").asString(), "Porto: norte");
    EXPECT_TRUE(query.locate("CDFILIAL", "0003"));

    query.ParamByName("P_CDOPERADOR") = QString("OP02");
    query.Close();
    EXPECT_TRUE(query.isEmpty());
    query.Open();
    ASSERT_EQ(query.recordCount(), 1);
    EXPECT_TRUE(query.fieldByName("DTABERTURA").isNull());
    EXPECT_TRUE(query.fieldByName("VLMETA").isNull());
}

TEST_F(BranchQuery, AQueryWithoutDeclaredFieldsTakesTheColumns) {
    TADOIBQuery query(nullptr, &database);
    query.SQL << "SELECT CDFILIAL, COUNT(*) AS N FROM FILIOPER GROUP BY CDFILIAL ORDER BY CDFILIAL";
    query.Open();
    EXPECT_EQ(query.recordCount(), 3);
    EXPECT_EQ(query.fieldByName("CDFILIAL").asString(), "0001");
    EXPECT_EQ(query.fieldByName("N").asInteger(), 1);
}

TEST_F(BranchQuery, PlaceholdersSkipLiteralsCommentsAndCasts) {
    EXPECT_EQ(TADOIBQuery::placeholders("SELECT ':A', \"x:B\", :C, x::text, /* :D */ :c, :E_1 -- :F\n, :G"),
              QStringList({"C", "E_1", "G"}));
}

TEST_F(BranchQuery, BadRequestsFailClearlyAndChangeNothing) {
    TADOIBQuery query(nullptr, &database);
    declare(query);
    EXPECT_THROW(query.ParamByName("P_OUTRO"), erp::data::DataError);
    query.ParamByName("P_CDOPERADOR").setValue(QString("OP01"));
    query.Open();

    // A write is refused by the read-only connection, and the loaded rows stay.
    TADOIBQuery writer(nullptr, &database);
    writer.SQL << "DELETE FROM FILIAL";
    EXPECT_THROW(writer.Open(), DbError);
    query.SQL.replace(0, "SELECT NOPE FROM FILIAL F");
    EXPECT_THROW(query.Open(), DbError);
    EXPECT_EQ(query.recordCount(), 2);

    TADOIBQuery counter(nullptr, &database);
    counter.SQL << "SELECT COUNT(*) AS N FROM FILIAL";
    counter.Open();
    EXPECT_EQ(counter.fieldByName("N").asInteger(), 3);
}

TEST(ClientDatabase, SettingsThatCannotWorkAreRefusedWithTheReason) {
    struct Case {
        QString setting;
        const char* says;
    };
    for (const Case& test : std::vector<Case>{
             {"", "não está configurado"},
             {"sqlite:/nao/existe/rnf.db", "não existe: /nao/existe/rnf.db"},
             {"postgresql://rnf:segredo@127.0.0.1:5432/rnf", "arquivo de senhas"},
         }) {
        TdtmDBGeral database;
        database.setConnectionSetting(test.setting);
        try {
            database.database();
            ADD_FAILURE() << test.setting.toStdString();
        } catch (const DbError& error) {
            EXPECT_NE(std::string(error.what()).find(test.says), std::string::npos) << error.what();
        }
        EXPECT_FALSE(database.connected());
    }
}

// The same query on PostgreSQL (the shared test cluster of this build, when it runs): unquoted names
// come back in lower case and still meet the declared fields; the session is read-only.
TEST(ClientDatabasePostgres, ReadsTheBranchesAndRefusesWrites) {
    std::string why;
    const QUrl admin(QString::fromStdString(rnf::testing::pgTestUrl(why)));
    if (admin.isEmpty())
        RNF_ENGINE_UNAVAILABLE(why);
    const QString name = QString("client_db_test_%1").arg(QCoreApplication::applicationPid());
    const auto run = [&](const QString& database, const QStringList& statements) {
        {
            QSqlDatabase db = QSqlDatabase::addDatabase("QPSQL", "pgsetup");
            db.setHostName(admin.host());
            db.setPort(admin.port());
            db.setUserName(admin.userName());
            db.setDatabaseName(database);
            ASSERT_TRUE(db.open()) << db.lastError().text().toStdString();
            QSqlQuery q(db);
            for (const QString& sql : statements)
                ASSERT_TRUE(q.exec(sql)) << sql.toStdString() << q.lastError().text().toStdString();
        }
        QSqlDatabase::removeDatabase("pgsetup");
    };
    run("postgres", {"DROP DATABASE IF EXISTS " + name, "CREATE DATABASE " + name});
    run(name, {"CREATE TABLE filial (cdfilial varchar(4), nmfilial varchar(30), vlmeta numeric(12,2))",
               "CREATE TABLE filioper (cdfilial varchar(4), cdoperador varchar(10))",
               "INSERT INTO filial VALUES ('0001','Matriz',10.5),('0002','Centro',NULL)",
               "INSERT INTO filioper VALUES ('0001','OP01'),('0002','OP02')"});
    {
        TdtmDBGeral database;
        database.setConnectionSetting(
            QString("postgresql://%1@%2:%3/%4").arg(admin.userName(), admin.host()).arg(admin.port()).arg(name));
        TADOIBQuery query(nullptr, &database);
        query.addField("CDFILIAL", FieldKind::Text, 4);
        query.addField("VLMETA", FieldKind::Float);
        query.SQL << "SELECT F.CDFILIAL, F.NMFILIAL, F.VLMETA::float8 AS VLMETA FROM FILIAL F JOIN FILIOPER O"
                  << " ON O.CDFILIAL = F.CDFILIAL WHERE O.CDOPERADOR = :P_CDOPERADOR";
        query.ParamByName("P_CDOPERADOR").setValue(QString("OP01"));
        query.Open();
        ASSERT_EQ(query.recordCount(), 1);
        EXPECT_EQ(query.fieldByName("CDFILIAL").asString(), "0001");
        EXPECT_DOUBLE_EQ(query.fieldByName("VLMETA").asFloat(), 10.5);

        TADOIBQuery undeclared(nullptr, &database);
        undeclared.SQL << "SELECT cdfilial, nmfilial FROM filial ORDER BY cdfilial";
        undeclared.Open();
        ASSERT_EQ(undeclared.recordCount(), 2);
        EXPECT_EQ(undeclared.fieldByName("NMFILIAL").asString(), "Matriz");

        TADOIBQuery writer(nullptr, &database);
        writer.SQL << "DELETE FROM FILIAL RETURNING CDFILIAL";
        EXPECT_THROW(writer.Open(), DbError);
        database.close();
    }
    run(name,
        {"DO $$ BEGIN IF (SELECT COUNT(*) FROM filial) <> 2 THEN RAISE EXCEPTION 'rows changed'; END IF; END $$"});
    run("postgres", {"DROP DATABASE " + name});
}

}  // namespace
