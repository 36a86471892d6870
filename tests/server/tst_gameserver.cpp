// The server's HTTPS front in-process: certificate handling, idle connections, replies that
// come after a password check, command line.

#include "server/apihandler.h"
#include "server/certificatestore.h"
#include "server/effectcatalog.h"
#include "server/gamedatabase.h"
#include "server/gameserver.h"
#include "server/gameservice.h"
#include "server/passwordhasher.h"
#include "server/serveroptions.h"
#include "support/testenv.h"

#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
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

    void clicksAreAnsweredWhileALoginIsChecked()
    {
        GameDatabase db(QStringLiteral("slow-login"));
        EffectCatalog catalog;
        QString error;
        QVERIFY(catalog.loadBuiltIn(&error));
        QVERIFY(db.open(dir.filePath(QStringLiteral("slow.db")), &error));
        // A password check far slower than serving a click batch.
        GameService::Settings settings;
        settings.passwordCost = {8, 64 * 1024 * 1024};
        settings.passwordThreads = 1;
        GameService service(db, catalog, settings);
        QCOMPARE(service.addUser(QStringLiteral("bob"), QStringLiteral("pw")),
                 GameService::AddUserResult::Added);
        const QString token = service.login(QStringLiteral("bob"), QStringLiteral("pw"))
                                  .data.value("token")
                                  .toString();
        QVERIFY(!token.isEmpty());
        ApiHandler handler(service);
        GameServer server(handler);
        QSslConfiguration ssl;
        QVERIFY(CertificateStore::load(certPath, keyPath, &ssl, &error));
        QVERIFY2(server.listen(QHostAddress::LocalHost, 0, ssl, &error), qPrintable(error));

        QSslSocket loginSocket;
        QSslSocket clickSocket;
        QList<QByteArray> order;
        for (QSslSocket *socket : {&loginSocket, &clickSocket}) {
            QSslConfiguration config = socket->sslConfiguration();
            config.setCaCertificates(QSslCertificate::fromPath(certPath));
            socket->setSslConfiguration(config);
            socket->connectToHostEncrypted(QStringLiteral("127.0.0.1"), server.port());
        }
        QTRY_VERIFY_WITH_TIMEOUT(loginSocket.isEncrypted() && clickSocket.isEncrypted(), 10000);
        QByteArray loginReply;
        QByteArray clickReply;
        connect(&loginSocket, &QIODevice::readyRead, this, [&] {
            loginReply += loginSocket.readAll();
            if (loginReply.contains("\"token\""))
                order << "login";
        });
        connect(&clickSocket, &QIODevice::readyRead, this, [&] {
            clickReply += clickSocket.readAll();
            if (clickReply.contains("\"credited\""))
                order << "click";
        });
        const auto post = [](QSslSocket &socket, const QByteArray &action,
                             const QJsonObject &body) {
            const QByteArray json = QJsonDocument(body).toJson(QJsonDocument::Compact);
            socket.write("POST /api/index.php?action=" + action +
                         " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
                         "Content-Length: " +
                         QByteArray::number(json.size()) + "\r\n\r\n" + json);
        };
        post(loginSocket, "login", {{"username", "bob"}, {"password", "pw"}});
        // Let the server take the login in before the click goes out.
        QTRY_VERIFY(loginSocket.bytesToWrite() == 0 && loginSocket.encryptedBytesToWrite() == 0);
        QTest::qWait(100);
        post(clickSocket, "click", {{"count", 5}, {"token", token}});
        QTRY_COMPARE_WITH_TIMEOUT(order.size(), 2, 30000);
        QCOMPARE(order, (QList<QByteArray>{"click", "login"}));
        QVERIFY(loginReply.startsWith("HTTP/1.1 200"));
        QVERIFY(clickReply.startsWith("HTTP/1.1 200"));
    }

    void aClosedConnectionDoesNotGetItsLoginReply()
    {
        GameDatabase db(QStringLiteral("gone"));
        EffectCatalog catalog;
        QString error;
        QVERIFY(catalog.loadBuiltIn(&error));
        QVERIFY(db.open(dir.filePath(QStringLiteral("gone.db")), &error));
        GameService::Settings settings;
        settings.passwordCost = {4, 32 * 1024 * 1024};
        GameService service(db, catalog, settings);
        QCOMPARE(service.addUser(QStringLiteral("bob"), QStringLiteral("pw")),
                 GameService::AddUserResult::Added);
        ApiHandler handler(service);
        GameServer server(handler);
        QSslConfiguration ssl;
        QVERIFY(CertificateStore::load(certPath, keyPath, &ssl, &error));
        QVERIFY2(server.listen(QHostAddress::LocalHost, 0, ssl, &error), qPrintable(error));
        // The client hangs up while its password is checked; the late answer must find the
        // connection gone and do nothing, and the server keeps serving.
        for (int i = 0; i < 3; ++i) {
            QSslSocket socket;
            QSslConfiguration config = socket.sslConfiguration();
            config.setCaCertificates(QSslCertificate::fromPath(certPath));
            socket.setSslConfiguration(config);
            socket.connectToHostEncrypted(QStringLiteral("127.0.0.1"), server.port());
            QTRY_VERIFY_WITH_TIMEOUT(socket.isEncrypted(), 10000);
            const QByteArray json = R"({"username": "bob", "password": "pw"})";
            socket.write("POST /api/index.php?action=login HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                         "Content-Type: application/json\r\nContent-Length: " +
                         QByteArray::number(json.size()) + "\r\n\r\n" + json);
            QTRY_COMPARE(socket.bytesToWrite(), 0);
            QTest::qWait(20);
            socket.abort();
        }
        QTest::qWait(1500);
        const QString token = service.login(QStringLiteral("bob"), QStringLiteral("pw"))
                                  .data.value("token")
                                  .toString();
        QVERIFY(!token.isEmpty());
        QSslSocket after;
        QSslConfiguration config = after.sslConfiguration();
        config.setCaCertificates(QSslCertificate::fromPath(certPath));
        after.setSslConfiguration(config);
        after.connectToHostEncrypted(QStringLiteral("127.0.0.1"), server.port());
        QTRY_VERIFY_WITH_TIMEOUT(after.isEncrypted(), 10000);
        after.write("GET /api/index.php?action=stats&token=" + token.toLatin1() +
                    " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
        QByteArray reply;
        QTRY_VERIFY_WITH_TIMEOUT((reply += after.readAll()).contains("\"username\""), 10000);
        QVERIFY(reply.startsWith("HTTP/1.1 200"));
    }

    void connectionCloseEndsTheConnectionAfterTheReply()
    {
        GameDatabase db(QStringLiteral("closing"));
        EffectCatalog catalog;
        QString error;
        QVERIFY(catalog.loadBuiltIn(&error));
        QVERIFY(db.open(dir.filePath(QStringLiteral("closing.db")), &error));
        GameService::Settings settings;
        settings.passwordCost = PasswordHasher::kCheapestCost;
        GameService service(db, catalog, settings);
        QCOMPARE(service.addUser(QStringLiteral("bob"), QStringLiteral("pw")),
                 GameService::AddUserResult::Added);
        ApiHandler handler(service);
        GameServer server(handler);
        QSslConfiguration ssl;
        QVERIFY(CertificateStore::load(certPath, keyPath, &ssl, &error));
        QVERIFY2(server.listen(QHostAddress::LocalHost, 0, ssl, &error), qPrintable(error));

        // Answered at once (a refusal) and answered later (a login checked off the loop).
        const QByteArray login = R"({"username": "bob", "password": "pw"})";
        const QList<QByteArray> requests = {
            "GET /api/index.php?action=stats HTTP/1.1\r\nHost: 127.0.0.1\r\n"
            "Connection: close\r\n\r\n",
            "POST /api/index.php?action=login HTTP/1.1\r\nHost: 127.0.0.1\r\n"
            "Connection: Close\r\nContent-Type: application/json\r\nContent-Length: " +
                QByteArray::number(login.size()) + "\r\n\r\n" + login,
        };
        for (const QByteArray &request : requests) {
            QSslSocket socket;
            QSslConfiguration config = socket.sslConfiguration();
            config.setCaCertificates(QSslCertificate::fromPath(certPath));
            socket.setSslConfiguration(config);
            socket.connectToHostEncrypted(QStringLiteral("127.0.0.1"), server.port());
            QTRY_VERIFY_WITH_TIMEOUT(socket.isEncrypted(), 10000);
            QByteArray reply;
            connect(&socket, &QIODevice::readyRead, this, [&] { reply += socket.readAll(); });
            // A second request behind it on the same connection is not answered.
            socket.write(request + "GET /api/index.php?action=ranking HTTP/1.1\r\n"
                                   "Host: 127.0.0.1\r\n\r\n");
            QTRY_COMPARE_WITH_TIMEOUT(socket.state(), QAbstractSocket::UnconnectedState, 10000);
            reply += socket.readAll();
            QCOMPARE(int(reply.count("HTTP/1.1 ")), 1);
            QVERIFY2(reply.contains("\r\nConnection: close\r\n") ||
                         reply.contains("\r\nconnection: close\r\n"),
                     reply.constData());
            QVERIFY(reply.contains("\"success\""));
        }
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
