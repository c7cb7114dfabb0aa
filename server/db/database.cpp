#include "server/db/database.h"

#include "server/db/migrations.h"

#include <QSqlDatabase>
#include <QSqlDriver>
#include <QSqlError>
#include <QSqlQuery>
#include <QRegularExpression>
#include <QUrl>

#include <libpq-fe.h>
#include <sqlite3.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <mutex>
#include <regex>
#include <utility>
#include <vector>

namespace rnf::server::db {

namespace {

constexpr int kBusyTimeoutMs = 10000;
constexpr int kMaxWriteAttempts = 5;
constexpr int kConnectTimeoutSeconds = 10;

std::string sqlStateOf(const QSqlError& error) {
    return error.nativeErrorCode().toStdString();
}

// PostgreSQL: the connection of this driver is gone (its server ended it, or it never came up).
bool connectionLostOf(const QSqlDriver* driver) {
    if (!driver || driver->dbmsType() != QSqlDriver::PostgreSQL)
        return false;
    const QVariant handle = driver->handle();
    auto* conn = handle.isValid() ? *static_cast<PGconn* const*>(handle.constData()) : nullptr;
    return !conn || PQstatus(conn) != CONNECTION_OK;
}

[[noreturn]] void fail(const std::string& what, const QSqlError& error, const QSqlDriver* driver) {
    std::string message = what;
    const QString detail = error.databaseText().isEmpty() ? error.text() : error.databaseText();
    if (!detail.isEmpty())
        message += ": " + detail.trimmed().toStdString();
    throwDbFailure(message, sqlStateOf(error), connectionLostOf(driver));
}

// The libpq connection under a Qt handle; null for SQLite or a connection never opened.
PGconn* postgresConnection(const QVariant& handle) {
    if (!handle.isValid() || (qstrcmp(handle.typeName(), "pg_conn*") != 0 && qstrcmp(handle.typeName(), "PGconn*") != 0))
        return nullptr;
    return *static_cast<PGconn* const*>(handle.constData());
}

constexpr const char* kReadBegin = "BEGIN ISOLATION LEVEL REPEATABLE READ READ ONLY";

bool isRetryable(const std::string& sqlState) {
    return sqlState == "40001" || sqlState == "40P01";
}

std::string newConnectionName() {
    static std::atomic<unsigned> counter{0};
    return "rnf-db-" + std::to_string(counter.fetch_add(1));
}

// The secrets a database URL may carry, as written and as decoded: the password of its user part and the values
// of password-like query parameters. Found by their place, before the URL is parsed, so that no message about
// a malformed URL can show them.
std::vector<std::string> secretsIn(const std::string& url) {
    std::vector<std::string> secrets;
    static const std::regex user(R"(^[a-z]+://[^/?#@]*?:([^/?#@]*)@)");
    static const std::regex parameter(R"([?&]([^=&]*)=([^&#]*))");
    std::smatch found;
    if (std::regex_search(url, found, user))
        secrets.push_back(found[1]);
    for (auto it = std::sregex_iterator(url.begin(), url.end(), parameter); it != std::sregex_iterator(); ++it) {
        const std::string key = QUrl::fromPercentEncoding(QByteArray::fromStdString((*it)[1])).toLower().toStdString();
        if (key.find("password") != std::string::npos)
            secrets.push_back((*it)[2]);
    }
    const std::size_t written = secrets.size();
    for (std::size_t i = 0; i < written; ++i)
        secrets.push_back(QUrl::fromPercentEncoding(QByteArray::fromStdString(secrets[i])).toStdString());
    secrets.erase(std::remove(secrets.begin(), secrets.end(), std::string()), secrets.end());
    return secrets;
}

std::string withoutSecrets(std::string text, const std::vector<std::string>& secrets) {
    for (const auto& secret : secrets) {
        for (std::size_t at = text.find(secret); at != std::string::npos; at = text.find(secret, at + 3))
            text.replace(at, secret.size(), "***");
    }
    return text;
}

// libpq's quoting of a keyword/value connection string.
std::string conninfoValue(const std::string& value) {
    std::string quoted = "'";
    for (const char c : value) {
        if (c == '\'' || c == '\\')
            quoted += '\\';
        quoted += c;
    }
    return quoted + "'";
}

const char* const kPasswordHelp =
    "a senha do banco não vai na URL de --db (nem em RNF_SERVER_DB): ela ficaria visível na lista de processos. "
    "Ponha-a no arquivo de senhas do PostgreSQL (~/.pgpass do usuário do serviço, ou o arquivo que PGPASSFILE ou "
    "?passfile= indica, com permissão 0600) ou num serviço de pg_service.conf (--db NOME_DO_SERVIÇO)";

// A postgresql:// URL as libpq reads it (several hosts, every connection parameter of its query such as sslmode),
// as the keyword/value options handed to the driver. Refuses a password in it.
QString postgresqlOptions(const std::string& url) {
    const std::vector<std::string> secrets = secretsIn(url);
    char* error = nullptr;
    PQconninfoOption* options = PQconninfoParse(url.c_str(), &error);
    if (!options) {
        std::string why = error ? error : "sem memória";
        PQfreemem(error);
        while (!why.empty() && (why.back() == '\n' || why.back() == ' '))
            why.pop_back();
        throw DbError("URL do banco inválida: " + withoutSecrets(why, secrets));
    }
    std::string conninfo;
    std::string refused;
    bool timeout = false;
    for (const PQconninfoOption* option = options; option->keyword; ++option) {
        if (!option->val)
            continue;
        const std::string keyword = option->keyword;
        const std::string value = option->val;
        if (keyword == "password" || keyword == "sslpassword") {
            refused = kPasswordHelp;
            break;
        }
        // The driver turns every ";" of its options into a space.
        if (value.find(';') != std::string::npos) {
            refused = "o parâmetro " + keyword + " da URL do banco não pode conter \";\"";
            break;
        }
        timeout = timeout || keyword == "connect_timeout";
        conninfo += (conninfo.empty() ? "" : " ") + keyword + "=" + conninfoValue(value);
    }
    PQconninfoFree(options);
    if (!refused.empty())
        throw DbError(refused);
    if (!timeout)
        conninfo += " connect_timeout=" + std::to_string(kConnectTimeoutSeconds);
    return QString::fromStdString(conninfo);
}

}  // namespace

DbError::DbError(const std::string& message, std::string sqlState)
    : std::runtime_error(message), sqlState_(std::move(sqlState)) {}

void throwDbFailure(const std::string& message, const std::string& sqlState, bool connectionLost) {
    // SQLite's codes are small numbers (PostgreSQL's SQLSTATEs have five characters).
    if (!sqlState.empty() && sqlState.size() <= 4 && std::all_of(sqlState.begin(), sqlState.end(), ::isdigit)) {
        const int code = std::stoi(sqlState) & 0xff;
        if (code == SQLITE_BUSY || code == SQLITE_LOCKED)
            throw DbBusy(message, sqlState);
        throw DbError(message, sqlState);
    }
    // 08: connection exception; 57P01 to 57P03: the server shutting down, crashed or not yet accepting.
    if (connectionLost || sqlState.rfind("08", 0) == 0 || sqlState == "57P01" || sqlState == "57P02" ||
        sqlState == "57P03")
        throw DbUnavailable(message, sqlState);
    // 55P03: a lock not available; 40001 and 40P01: serialization failure and deadlock.
    if (sqlState == "55P03" || isRetryable(sqlState))
        throw DbBusy(message, sqlState);
    throw DbError(message, sqlState);
}

// ---- Query ----

Query::Query(std::unique_ptr<QSqlQuery> query, std::string sql, Database* home)
    : query_(std::move(query)), sql_(std::move(sql)), home_(home) {}
Query::Query(Query&& other) noexcept
    : query_(std::move(other.query_)), sql_(std::move(other.sql_)), home_(other.home_), nextParam_(other.nextParam_) {}
Query& Query::operator=(Query&& other) noexcept {
    if (this != &other) {
        giveBack();
        query_ = std::move(other.query_);
        sql_ = std::move(other.sql_);
        home_ = other.home_;
        nextParam_ = other.nextParam_;
    }
    return *this;
}
Query::~Query() {
    giveBack();
}

void Query::giveBack() noexcept {
    if (query_ && home_)
        home_->giveBack(std::move(sql_), std::move(query_));
    query_.reset();
}

Query& Query::bind(const QVariant& value) {
    query_->bindValue(nextParam_++, value);
    return *this;
}
Query& Query::bind(const QString& value) {
    return bind(QVariant(value));
}
Query& Query::bind(std::string_view value) {
    return bind(QVariant(QString::fromUtf8(value.data(), static_cast<qsizetype>(value.size()))));
}
Query& Query::bind(std::int64_t value) {
    return bind(QVariant(static_cast<qlonglong>(value)));
}
Query& Query::bind(double value) {
    return bind(QVariant(value));
}
Query& Query::bind(const QDate& value) {
    return bind(value.isValid() ? QVariant(value.toString(Qt::ISODate)) : QVariant(QMetaType(QMetaType::QString)));
}

Query& Query::exec() {
    nextParam_ = 0;  // the next round of binds starts again at the first parameter
    if (home_) {
        home_->sendBegin();
        ++home_->counts_.run;
        home_->countRoundTrip();
    }
    if (!query_->exec())
        fail("consulta falhou (" + sql_.substr(0, 80) + ")", query_->lastError(), query_->driver());
    return *this;
}

bool Query::next() {
    return query_->next();
}
bool Query::isNull(int column) const {
    return query_->isNull(column);
}
QVariant Query::value(int column) const {
    return query_->value(column);
}
QString Query::text(int column) const {
    return query_->value(column).toString();
}
std::int64_t Query::integer(int column) const {
    return query_->value(column).toLongLong();
}
double Query::real(int column) const {
    return query_->value(column).toDouble();
}
QDate Query::date(int column) const {
    const QVariant v = query_->value(column);
    if (v.isNull())
        return {};
    if (v.metaType().id() == QMetaType::QDate)
        return v.toDate();
    return QDate::fromString(v.toString().left(10), Qt::ISODate);
}
int Query::rowsAffected() const {
    return query_->numRowsAffected();
}
QSqlQuery& Query::raw() {
    return *query_;
}

}  // namespace rnf::server::db

namespace rnf::server::db {

// ---- Database ----

Database::Database(Dialect dialect, const QString& driver) : dialect_(dialect), connectionName_(newConnectionName()) {
    db_ = std::make_unique<QSqlDatabase>(QSqlDatabase::addDatabase(driver, QString::fromStdString(connectionName_)));
}

Database::~Database() {
    if (inTransaction_)
        rollback();
    idle_.clear();  // the statements go before their connection
    idleNative_.clear();
    db_->close();
    db_.reset();  // the last handle goes before the connection is removed
    QSqlDatabase::removeDatabase(QString::fromStdString(connectionName_));
}

namespace {

// Before SQLite starts. Every connection stays on the thread that opened it (DatabasePool; Qt's driver opens
// them without a mutex of their own), and the engine-wide memory statistics would make every allocation of
// every thread take one shared mutex.
void configureSqlite() {
    static std::once_flag once;
    std::call_once(once, [] { sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0); });
}

}  // namespace

std::unique_ptr<Database> Database::open(const std::string& url) {
    configureSqlite();
    const QString text = QString::fromStdString(url);
    std::unique_ptr<Database> result;
    if (text.startsWith("sqlite:")) {
        const QString path = text.mid(7);
        if (path.isEmpty())
            throw DbError("URL do banco sem caminho: " + url);
        result.reset(new Database(Dialect::Sqlite, "QSQLITE"));
        result->db_->setDatabaseName(path);
        result->sqlitePath_ = path.toStdString();
        result->db_->setConnectOptions(QString("QSQLITE_BUSY_TIMEOUT=%1").arg(kBusyTimeoutMs));
        result->displayUrl_ = url;
    } else if (text.startsWith("postgresql://") || text.startsWith("postgres://")) {
        const QString options = postgresqlOptions(url);
        result.reset(new Database(Dialect::PostgreSql, "QPSQL"));
        result->db_->setConnectOptions(options);
        result->displayUrl_ = url;  // holds no password: postgresqlOptions refuses one
    } else {
        if (text.isEmpty() || text.contains(QRegularExpression("[^A-Za-z0-9_.-]")))
            throw DbError("banco desconhecido em --db: use sqlite:CAMINHO, postgresql://... ou o nome de um serviço "
                          "do PostgreSQL (letras, dígitos, \"_\", \".\" ou \"-\")");
        result.reset(new Database(Dialect::PostgreSql, "QPSQL"));
        result->db_->setConnectOptions(QString("service=%1;connect_timeout=%2").arg(text).arg(kConnectTimeoutSeconds));
        result->displayUrl_ = "service " + url;
    }
    if (!result->db_->open())
        fail("não foi possível abrir o banco " + result->displayUrl_, result->db_->lastError(), result->db_->driver());
    if (result->dialect_ == Dialect::Sqlite) {
        result->execute("PRAGMA journal_mode=WAL");
        result->execute("PRAGMA foreign_keys=ON");
        result->execute("PRAGMA synchronous=NORMAL");
    } else {
        result->execute("SET client_min_messages TO WARNING");
    }
    return result;
}

namespace {

// Statements a connection keeps prepared while they are not in use, of each kind.
constexpr std::size_t kIdleStatements = 64;

// Takes the statement kept for `sql` out of `idle`; null when there is none.
template <typename Map>
auto takeIdle(Map& idle, const std::string& sql) {
    const auto found = idle.find(sql);
    if (found == idle.end())
        return decltype(found->second.statement)();
    auto statement = std::move(found->second.statement);
    idle.erase(found);
    return statement;
}

// Keeps `statement` for `sql` in `idle`, dropping (through `drop`) the least recently used one when there are
// too many, or the statement itself when one is kept for the same text already.
template <typename Map, typename Statement, typename Drop>
void keepIdle(Map& idle, const std::string& sql, Statement statement, std::uint64_t turn, Drop drop) {
    if (idle.count(sql))
        return drop(statement);
    if (idle.size() >= kIdleStatements) {
        auto oldest = idle.begin();
        for (auto it = idle.begin(); it != idle.end(); ++it)
            if (it->second.used < oldest->second.used)
                oldest = it;
        drop(oldest->second.statement);
        idle.erase(oldest);
    }
    idle[sql] = {std::move(statement), turn};
}

}  // namespace

Query Database::prepare(std::string_view sql) {
    std::string text(sql);
    if (auto kept = takeIdle(idle_, text))
        return Query(std::move(kept), std::move(text), this);
    if (commitUnread_)
        settle();
    auto query = std::make_unique<QSqlQuery>(*db_);
    query->setForwardOnly(true);  // rows are streamed, never all kept (PostgreSQL: single-row mode)
    countStatement(true);
    countRoundTrip();
    if (!query->prepare(QString::fromStdString(text)))
        fail("preparação falhou (" + text.substr(0, 80) + ")", query->lastError(), query->driver());
    return Query(std::move(query), std::move(text), this);
}

void Database::giveBack(std::string sql, std::unique_ptr<QSqlQuery> query) noexcept {
    try {
        query->finish();  // its rows are done with (SQLite: reset, holding no lock)
        keepIdle(idle_, sql, std::move(query), ++turn_, [this](std::unique_ptr<QSqlQuery>& dropped) {
            settle();
            dropped.reset();
            countStatement();  // PostgreSQL: DEALLOCATE
            countRoundTrip();
        });
    } catch (...) {
        // Out of memory: the statement is dropped, prepared again next time.
    }
}

std::unique_ptr<NativeStatement> Database::takeNative(const std::string& sql) {
    return takeIdle(idleNative_, sql);
}

void Database::keepNative(const std::string& sql, std::unique_ptr<NativeStatement> statement) {
    keepIdle(idleNative_, sql, std::move(statement), ++turn_, [this](std::unique_ptr<NativeStatement>& dropped) {
        settle();
        dropped->release();
        dropped.reset();
        countRoundTrip();
    });
}

std::string_view Database::nativeUse() {
    settle();
    if (!beginOwed_)
        return {};
    beginOwed_ = false;
    return kReadBegin;
}

void Database::settle() noexcept {
    commitUnread_ = false;
    if (dialect_ != Dialect::PostgreSql)
        return;
    // The answer of a COMMIT sent ahead (a read-only transaction's COMMIT cannot fail but with the connection,
    // which the next statement finds), and what is left of a result that Qt's driver stopped reading (which
    // libpq's own synchronous calls discard the same way).
    if (PGconn* conn = postgresConnection(nativeHandle()))
        while (PGresult* result = PQgetResult(conn))
            PQclear(result);
}

void Database::sendBegin() {
    if (commitUnread_)
        settle();
    if (std::exchange(beginOwed_, false))
        execute(kReadBegin);
}

void Database::execute(std::string_view sql) {
    sendBegin();
    countStatement();
    countRoundTrip();
    QSqlQuery query(*db_);
    if (!query.exec(QString::fromUtf8(sql.data(), static_cast<qsizetype>(sql.size()))))
        fail("comando falhou (" + std::string(sql.substr(0, 80)) + ")", query.lastError(), query.driver());
}

std::int64_t Database::integerOf(std::string_view sql) {
    Query query = prepare(sql);
    query.exec();
    return query.next() ? query.integer(0) : 0;
}

void Database::begin(bool writing) {
    if (inTransaction_)
        throw DbError("transação já aberta nesta conexão");
    if (dialect_ == Dialect::Sqlite)
        execute(writing ? "BEGIN IMMEDIATE" : "BEGIN");
    else if (writing)
        execute("BEGIN ISOLATION LEVEL READ COMMITTED");
    else
        beginOwed_ = true;  // sent with the first statement
    inTransaction_ = true;
    writing_ = writing;
}

void Database::commit() {
    if (std::exchange(beginOwed_, false)) {  // nothing ran: nothing to end
        inTransaction_ = false;
        return;
    }
    PGconn* conn = dialect_ == Dialect::PostgreSql && !writing_ ? postgresConnection(nativeHandle()) : nullptr;
    if (!conn) {
        execute("COMMIT");
        inTransaction_ = false;
        return;
    }
    // A read's COMMIT: its answer is read by the next use of the connection, not waited for here.
    settle();
    ++counts_.run;
    if (PQsendQuery(conn, "COMMIT") != 1)
        throwDbFailure(std::string("comando falhou (COMMIT): ") + PQerrorMessage(conn), "",
                       PQstatus(conn) != CONNECTION_OK);
    commitUnread_ = true;
    inTransaction_ = false;
}

void Database::rollback() noexcept {
    inTransaction_ = false;
    sharedOpen_ = false;
    if (std::exchange(beginOwed_, false))
        return;  // nothing was sent
    ++counts_.run;
    countRoundTrip();
    QSqlQuery query(*db_);
    query.exec("ROLLBACK");
}

void Database::endSharedRead() noexcept {
    if (!sharedOpen_)
        return;
    sharedOpen_ = false;
    try {
        commit();
    } catch (...) {
        rollback();
    }
}

void Database::write(const std::function<void(Database&)>& fn) {
    endSharedRead();
    for (int attempt = 1;; ++attempt) {
        begin(true);  // outside the try: a refused begin must not end a transaction it does not own
        try {
            fn(*this);
            commit();
            return;
        } catch (const DbError& error) {
            if (inTransaction_)
                rollback();
            if (dialect_ != Dialect::PostgreSql || !isRetryable(error.sqlState()) || attempt >= kMaxWriteAttempts)
                throw;
        } catch (...) {
            if (inTransaction_)
                rollback();
            throw;
        }
    }
}

void Database::read(const std::function<void(Database&)>& fn) {
    if (sharing_ > 0) {
        if (!sharedOpen_) {
            begin(false);
            sharedOpen_ = true;
        }
        try {
            fn(*this);
        } catch (...) {
            rollback();  // a failed statement has ended the snapshot's use on PostgreSQL
            throw;
        }
        return;
    }
    begin(false);
    try {
        fn(*this);
        commit();
    } catch (...) {
        if (inTransaction_)
            rollback();
        throw;
    }
}

void Database::lockForTransaction(std::int64_t key) {
    if (!inTransaction_)
        throw DbError("trava pedida fora de uma transação");
    if (dialect_ != Dialect::PostgreSql)
        return;
    prepare("SELECT pg_advisory_xact_lock(?)").bind(key).exec();
}

bool Database::ping() {
    try {
        Query query = prepare("SELECT 1");
        query.exec();
        return query.next() && query.integer(0) == 1;
    } catch (const DbError&) {
        return false;
    }
}

bool Database::connectionLost() {
    if (dialect_ != Dialect::PostgreSql)
        return false;
    const QVariant handle = nativeHandle();
    if (!handle.isValid())
        return true;
    auto* conn = *static_cast<PGconn* const*>(handle.constData());
    if (!conn || PQstatus(conn) != CONNECTION_OK)
        return true;
    // An idle connection has nothing to read unless the server spoke first: its farewell, then the end of
    // the stream, which libpq only notices on a read that finds nothing (the socket never blocks).
    for (int round = 0; round < 3; ++round) {
        pollfd ready{PQsocket(conn), POLLIN, 0};
        if (::poll(&ready, 1, 0) <= 0)
            break;
        if (PQconsumeInput(conn) == 0)
            return true;
    }
    return PQstatus(conn) != CONNECTION_OK;
}

std::string Database::problem() {
    if (!ping())
        return "O banco de dados não responde.";
    if (dialect_ != Dialect::Sqlite)
        return {};
    const QVariant handle = nativeHandle();
    auto* db = handle.isValid() ? *static_cast<sqlite3* const*>(handle.constData()) : nullptr;
    const std::string folder =
        sqlitePath_.find('/') == std::string::npos ? "." : sqlitePath_.substr(0, sqlitePath_.rfind('/') + 1);
    if ((db && sqlite3_db_readonly(db, "main") == 1) || ::access(sqlitePath_.c_str(), W_OK) != 0 ||
        ::access(folder.c_str(), W_OK) != 0) {
        return "O arquivo do banco de dados está somente para leitura: nada pode ser gravado.";
    }
    return {};
}

SharedReads::SharedReads(Database& db) : db_(db.dialect() == Dialect::PostgreSql ? &db : nullptr) {
    if (db_)
        ++db_->sharing_;
}

SharedReads::~SharedReads() {
    if (db_ && --db_->sharing_ == 0)
        db_->endSharedRead();
}

std::string placeholders(std::size_t count) {
    if (count == 0)
        return "NULL";  // "IN (NULL)" matches nothing and is valid SQL
    std::string text;
    for (std::size_t i = 0; i < count; ++i)
        text += i == 0 ? "?" : ", ?";
    return text;
}

QVariant Database::nativeHandle() const {
    return db_->driver()->handle();
}

// ---- DatabasePool ----

std::string sessionStoreUrl(const std::string& url) {
    return url.rfind("sqlite:", 0) == 0 ? url + "-sessoes" : std::string();
}

DatabasePool::DatabasePool(std::string url) : url_(std::move(url)), sessionsUrl_(sessionStoreUrl(url_)) {}
DatabasePool::~DatabasePool() = default;

std::size_t DatabasePool::openConnections() const {
    return open_;
}

Database& DatabasePool::local() {
    return connection(connections_, url_);
}

Database& DatabasePool::sessions() {
    if (sessionsUrl_.empty())
        return local();
    const bool opened = [&] {
        std::lock_guard lock(mutex_);
        const auto found = sessionConnections_.find(std::this_thread::get_id());
        return found != sessionConnections_.end() && found->second.db;
    }();
    Database& store = connection(sessionConnections_, sessionsUrl_);
    if (!opened)
        detail::prepareSessionStore(store);
    return store;
}

Database& DatabasePool::connection(std::unordered_map<std::thread::id, Slot>& perThread, const std::string& url) {
    Slot* slot = nullptr;
    {
        std::lock_guard lock(mutex_);
        slot = &perThread[std::this_thread::get_id()];  // elements keep their place when the map grows
    }
    if (slot->db && !(slot->db->connectionLost() && !slot->db->inTransaction()))
        return *slot->db;
    const auto now = std::chrono::steady_clock::now();
    if (slot->backoff.count() > 0 && now < slot->retryAt)
        throw DbUnavailable(slot->failure);
    if (slot->db) {
        slot->db.reset();
        --open_;
    }
    try {
        slot->db = Database::open(url);  // outside the lock: opening may take a while
        ++open_;
    } catch (const DbError& e) {
        using namespace std::chrono_literals;
        slot->backoff = std::clamp(slot->backoff * 2, std::chrono::milliseconds(250), std::chrono::milliseconds(2s));
        slot->retryAt = now + slot->backoff;
        slot->failure = e.what();
        throw DbUnavailable(slot->failure, e.sqlState());
    }
    slot->backoff = {};
    return *slot->db;
}

}  // namespace rnf::server::db
