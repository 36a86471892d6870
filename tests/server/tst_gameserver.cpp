// The server's HTTPS front in-process: certificate handling, idle connections, command line.

#include "server/apihandler.h"
#include "server/certificatestore.h"
#include "server/effectcatalog.h"
#include "server/gamedatabase.h"
#include "server/gameserver.h"
#include "server/gameservice.h"
#include "server/serveroptions.h"
#include "support/testenv.h"

#include <QElapsedTimer>
#include <QFile>
#include <QSignalSpy>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslSocket>
#include <QTemporaryDir>

class TestGameServer : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir dir;
    QString certPath;
    QString keyPath;

    static QByteArray readFile(const QString &path)
    {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

private slots:
    void aCertificateIsMadeOnceAndKeptPrivate()
    {
        QString error;
        QVERIFY2(CertificateStore::ensureSelfSigned(dir.path(), &certPath, &keyPath, &error),
                 qPrintable(error));
        const QByteArray cert = readFile(certPath);
        const QByteArray key = readFile(keyPath);
        QVERIFY(cert.startsWith("-----BEGIN CERTIFICATE-----"));
        QVERIFY(!key.isEmpty());
        QCOMPARE(QFile::permissions(keyPath) & (QFile::ReadGroup | QFile::ReadOther),
                 QFile::Permissions());

        const QSslCertificate certificate(cert);
        QStringList names = certificate.subjectAlternativeNames().values(QSsl::DnsEntry);
        names += certificate.subjectAlternativeNames().values(QSsl::IpAddressEntry);
        QVERIFY2(names.contains(QStringLiteral("localhost")), qPrintable(names.join(',')));
        QVERIFY2(names.contains(QStringLiteral("127.0.0.1")), qPrintable(names.join(',')));

        // A second start keeps the pair, so clients that trust it keep trusting it.
        QString again;
        QVERIFY(CertificateStore::ensureSelfSigned(dir.path(), &again, &keyPath, &error));
        QCOMPARE(again, certPath);
        QCOMPARE(readFile(certPath), cert);
        QCOMPARE(readFile(keyPath), key);

        QSslConfiguration config;
        QVERIFY2(CertificateStore::load(certPath, keyPath, &config, &error), qPrintable(error));
        QCOMPARE(config.localCertificate(), certificate);
        QVERIFY(!config.privateKey().isNull());
    }

    void unusableKeysAreReported()
    {
        QFile garbage(dir.filePath(QStringLiteral("garbage.pem")));
        QVERIFY(garbage.open(QIODevice::WriteOnly));
        garbage.write("-----BEGIN PRIVATE KEY-----\nbm90IGEga2V5\n-----END PRIVATE KEY-----\n");
        garbage.close();
        QSslConfiguration config;
        QString error;
        QVERIFY(!CertificateStore::load(certPath, garbage.fileName(), &config, &error));
        QVERIFY(error.contains(garbage.fileName()));
        QVERIFY(!CertificateStore::load(certPath, dir.filePath(QStringLiteral("none.pem")), &config,
                                        &error));
        QVERIFY(!CertificateStore::load(garbage.fileName(), keyPath, &config, &error));
    }

    void idleConnectionsAreClosed()
    {
        GameDatabase db;
        EffectCatalog catalog;
        QString error;
        QVERIFY(catalog.loadBuiltIn(&error));
        QVERIFY(db.open(dir.filePath(QStringLiteral("server.db")), &error));
        GameService service(db, catalog);
        ApiHandler handler(service);
        GameServer server(handler);
        server.setIdleTimeout(400);
        QSslConfiguration ssl;
        QVERIFY(CertificateStore::load(certPath, keyPath, &ssl, &error));
        QVERIFY2(server.listen(QHostAddress::LocalHost, 0, ssl, &error), qPrintable(error));
        QVERIFY(server.port() != 0);

        const auto open = [&](QSslSocket &socket) {
            QSslConfiguration config = socket.sslConfiguration();
            config.setCaCertificates(QSslCertificate::fromPath(certPath));
            socket.setSslConfiguration(config);
            socket.connectToHostEncrypted(QStringLiteral("127.0.0.1"), server.port());
        };

        // A busy connection stays open past the timeout.
        QSslSocket busy;
        open(busy);
        QTRY_VERIFY_WITH_TIMEOUT(busy.isEncrypted(), 10000);
        QElapsedTimer clock;
        clock.start();
        QByteArray replies;
        int sent = 0;
        while (clock.elapsed() < 1200) {
            busy.write("GET /api/index.php?action=stats HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
            ++sent;
            QTest::qWait(150);
            replies += busy.readAll();
            QCOMPARE(busy.state(), QAbstractSocket::ConnectedState);
        }
        QTRY_COMPARE(int(replies.count("HTTP/1.1 401")), sent);

        // A silent one is closed once the timeout has passed.
        QSslSocket silent;
        open(silent);
        QTRY_VERIFY_WITH_TIMEOUT(silent.isEncrypted(), 10000);
        clock.restart();
        QTRY_COMPARE_WITH_TIMEOUT(silent.state(), QAbstractSocket::UnconnectedState, 5000);
        QVERIFY2(clock.elapsed() >= 300, qPrintable(QString::number(clock.elapsed())));

        server.close();
        QCOMPARE(server.port(), quint16(0));
    }

    void commandLine_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<bool>("valid");
        QTest::newRow("defaults") << QStringList() << true;
        QTest::newRow("everything")
            << QStringList{"--port", "0",     "--bind", "::1",   "--data",       "/tmp/x",
                           "--cert", "c.pem", "--key",  "k.pem", "--click-rate", "0"}
            << true;
        QTest::newRow("add user") << QStringList{"--add-user", "bob", "secret"} << true;
        QTest::newRow("add user, dashed password")
            << QStringList{"--add-user", "bob", "--", "-secret"} << true;
        QTest::newRow("add user with clicks")
            << QStringList{"--add-user", "bob", "--clicks", "20000", "secret"} << true;
        QTest::newRow("clicks without add user") << QStringList{"--clicks", "5"} << false;
        QTest::newRow("negative clicks")
            << QStringList{"--add-user", "bob", "--clicks", "-5", "secret"} << false;
        QTest::newRow("clicks not a number")
            << QStringList{"--add-user", "bob", "--clicks", "many", "secret"} << false;
        QTest::newRow("port too big") << QStringList{"--port", "65536"} << false;
        QTest::newRow("port not a number") << QStringList{"--port", "https"} << false;
        QTest::newRow("bind to a name") << QStringList{"--bind", "localhost"} << false;
        QTest::newRow("cert without key") << QStringList{"--cert", "c.pem"} << false;
        QTest::newRow("negative click rate") << QStringList{"--click-rate", "-1"} << false;
        QTest::newRow("add user without password") << QStringList{"--add-user", "bob"} << false;
        QTest::newRow("stray argument") << QStringList{"bob"} << false;
        QTest::newRow("unknown option") << QStringList{"--verbose"} << false;
    }

    void commandLine()
    {
        QFETCH(QStringList, arguments);
        QFETCH(bool, valid);
        ServerOptions options;
        const ServerOptions::Outcome outcome =
            options.parse(QStringList{QStringLiteral("taptempest-server")} + arguments);
        QCOMPARE(outcome == ServerOptions::Outcome::Run, valid);
        if (!valid) {
            QCOMPARE(outcome, ServerOptions::Outcome::Error);
            QVERIFY(!options.errorText().isEmpty());
            return;
        }
        if (arguments.isEmpty()) {
            QCOMPARE(options.port, quint16(8443));
            QCOMPARE(options.bindAddress, QHostAddress(QHostAddress::LocalHost));
            QCOMPARE(options.clickRate, 30.0);
            QVERIFY(!options.dataDir.isEmpty());
        }
        if (arguments.contains(QStringLiteral("--add-user"))) {
            QVERIFY(options.addUser);
            QCOMPARE(options.newUserName, QStringLiteral("bob"));
            QCOMPARE(options.newUserPassword, arguments.last());
            QCOMPARE(options.newUserClicks, arguments.contains("--clicks") ? 20000 : 0);
        }
        if (arguments.contains(QStringLiteral("--bind"))) {
            QCOMPARE(options.port, quint16(0));
            QCOMPARE(options.bindAddress, QHostAddress(QHostAddress::LocalHostIPv6));
            QCOMPARE(options.dataDir, QStringLiteral("/tmp/x"));
            QCOMPARE(options.clickRate, 0.0);
        }
    }
};

TAPTEMPEST_TEST_MAIN(TestGameServer)
#include "tst_gameserver.moc"
