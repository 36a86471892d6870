#pragma once

#include <QSqlDatabase>
#include <QSqlError>
#include <QString>
#include <QUrl>

#include <functional>

// The server's store: an SQLite file in the data folder (WAL journal, so that another process,
// an --add-user run or a test reading figures, can read and write while the server runs), or a
// PostgreSQL database that several server processes share. The schema and the few places where
// the two SQL dialects differ are kept here.
class GameDatabase
{
public:
    enum class Dialect
    {
        Sqlite,
        Postgres
    };

    // Each instance has its own Qt SQL connection, named after `connectionName`.
    explicit GameDatabase(const QString &connectionName = QStringLiteral("taptempest-server"));
    ~GameDatabase();
    GameDatabase(const GameDatabase &) = delete;
    GameDatabase &operator=(const GameDatabase &) = delete;

    // Opens or creates the file and brings its schema up to date. A file that is not a database
    // is left untouched; a file this call created is removed again when it fails.
    bool open(const QString &path, QString *error);
    // "postgresql://user[:password]@host[:port]/database[?sslmode=...]". Without a password in
    // the URL, libpq takes it from PGPASSWORD or ~/.pgpass. Creates or upgrades the schema.
    bool openUrl(const QUrl &url, QString *error);
    // Whether `text` names a database server rather than a file.
    static bool isDatabaseUrl(const QString &text);
    // The URL without its password, for messages.
    static QString displayUrl(const QUrl &url);

    void close();
    bool isOpen() const;
    Dialect dialect() const { return m_dialect; }
    // After a lost connection to a database server, the first call reconnects.
    QSqlDatabase connection();
    QString description() const;
    // Changes whenever the connection is made anew: statements prepared before are void.
    quint64 generation() const { return m_generation; }
    // Runs before the connection closes, so that statements prepared on it can be let go while
    // it is still there. One owner at a time; release() only by the owner that set it.
    void setBeforeClose(const void *owner, std::function<void()> hook);
    void releaseBeforeClose(const void *owner);

    // Appended to a SELECT that reads a row about to be changed: takes the row's lock where the
    // transaction does not hold the whole database already.
    QString forUpdate() const;
    // A statement taking a lock named by its one text value until the transaction ends; empty
    // where the transaction holds the whole database already.
    QString keyLockStatement() const;

    // One write transaction. On SQLite it takes the write lock at once (BEGIN IMMEDIATE), so that
    // a read followed by an update can never interleave with another writer; on PostgreSQL the
    // rows read for an update are locked (forUpdate()). It rolls back unless commit() succeeded.
    class Transaction
    {
    public:
        // `action` names the operation in the log when starting or committing fails.
        explicit Transaction(GameDatabase &database, const char *action = "write");
        ~Transaction();
        Transaction(const Transaction &) = delete;
        Transaction &operator=(const Transaction &) = delete;

        bool isActive() const { return m_active; }
        bool commit();
        // Why starting or committing failed.
        QSqlError lastError() const { return m_error; }

    private:
        GameDatabase &m_database;
        QSqlDatabase m_db;
        const char *m_action;
        bool m_active = false;
        QSqlError m_error;
    };

    // Logs a failed storage action with the database's own text, rate-limited
    // (StorageFailureLog).
    static void reportFailure(const QString &action, const QSqlError &error);
    // The same, and on a database server checks whether the connection is still there.
    void fail(const QString &action, const QSqlError &error);

private:
    bool openFile(const QString &path, QString *error);
    bool connectServer(QString *error);
    static QString databaseText(const QSqlError &error);
    bool exec(const QString &statement, QString *error);
    bool createSchema(QString *error);
    bool readVersion(int *version, QString *error);
    bool writeVersion(int version, QString *error);
    void checkConnection();

    QString m_connectionName;
    Dialect m_dialect = Dialect::Sqlite;
    QUrl m_url;
    bool m_lost = false; // the database server went away; reconnect before the next statement
    quint64 m_generation = 0;
    const void *m_hookOwner = nullptr;
    std::function<void()> m_beforeClose;
};
