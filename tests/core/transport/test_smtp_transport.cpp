// The SMTP entry points against the scripted server: what goes over the wire, and what the
// error text says for every failure.
#include "core/transport/mail_address.h"
#include "core/transport/nmail.h"
#include "core/transport/smtp_sender.h"
#include "core/transport/smtp_server.h"
#include "fake_smtp_server.h"
#include "smtp_calls.h"

#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QtTest>

using testing_support::FakeSmtpServer;
using testing_support::SmtpScript;

Q_DECLARE_METATYPE(SmtpScript)
Q_DECLARE_METATYPE(transport::FailureClass)

namespace {

using smtp_calls::errorText;
using smtp_calls::kFrom;
using smtp_calls::send;

QStringList commands(const FakeSmtpServer& server)
{
    QStringList out;
    for (const QString& line : server.clientLines())
        out.append(line.section(QLatin1Char(' '), 0, 0).section(QLatin1Char(':'), 0, 0));
    return out;
}

} // namespace

class TestSmtpTransport : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { NMailInitializeWinSock(); }
    void init() { transport::setSmtpTimeouts({}); }
    void cleanup()
    {
        // Drops the kept connection so that every case starts on a fresh one.
        NMailEndWinSock();
        NMailInitializeWinSock();
        transport::setSmtpTimeouts({});
        transport::setSmtpExtraCaFile(QString());
    }

    void sendsOneMailWithTheEnvelopeItWasGiven()
    {
        FakeSmtpServer server;
        QCOMPARE(send(server.address(), QStringLiteral("hanako@example.jp")), 0);
        QCOMPARE(server.acceptedMessages().size(), 1);
        const auto message = server.acceptedMessages().first();
        QCOMPARE(message.mailFrom, QByteArray("taro@example.jp"));
        QCOMPARE(message.recipients, QList<QByteArray>{"hanako@example.jp"});
        const QStringList lines = server.clientLines();
        QVERIFY(std::any_of(lines.begin(), lines.end(), [](const QString& line) {
            return line.startsWith(QLatin1String("MAIL FROM:<taro@example.jp>"));
        }));
        QVERIFY(lines.contains(QStringLiteral("RCPT TO:<hanako@example.jp>")));
        QCOMPARE(commands(server), (QStringList{"EHLO", "MAIL", "RCPT", "DATA", "<DATA", "."}));
        const QByteArray content = message.content();
        QVERIFY(content.contains("\r\nTo: hanako@example.jp\r\n"));
        QVERIFY(content.contains("\r\nFrom: =?ISO-2022-JP?B?"));
        QVERIFY(content.contains(" <taro@example.jp>\r\n"));
        QVERIFY(content.contains("@example.jp>\r\n"));
        QVERIFY(content.contains("\r\nMessage-ID: <"));
        QVERIFY(content.contains("\r\nMIME-Version: 1.0\r\n"));
        QVERIFY(content.startsWith("Date: "));
        QVERIFY(content.endsWith("\r\n"));
        QVERIFY(errorText().isEmpty());
    }

    void aJapaneseDomainTravelsInPunycode()
    {
        FakeSmtpServer server;
        QCOMPARE(send(server.address(), QStringLiteral("user@日本.jp")), 0);
        QCOMPARE(server.acceptedMessages().value(0).recipients,
                 QList<QByteArray>{"user@xn--wgv71a.jp"});
    }

    void connectionRefusedNamesTheServerAndTheReason()
    {
        const quint16 port = FakeSmtpServer::unusedPort();
        QCOMPARE(send(QStringLiteral("127.0.0.1:%1").arg(port), QStringLiteral("a@example.jp")),
                 -1);
        const QString text = errorText();
        QVERIFY2(text.contains(QStringLiteral("SMTPサーバーに接続できません")), qPrintable(text));
        QVERIFY2(text.contains(QStringLiteral("127.0.0.1:%1").arg(port)), qPrintable(text));
        QVERIFY2(text.contains(QStringLiteral("接続が拒否されました")), qPrintable(text));
        QCOMPARE(NMailGetFailureClass(), transport::FailureClass::Connection);
    }

    // Every way a scripted server can refuse or lose a mail: the call fails at once, on one
    // connection (a mail the server may have taken is never sent again), nothing is accepted,
    // and the error text carries the server's reply.
    void scriptedFailuresAreReported_data()
    {
        QTest::addColumn<SmtpScript>("script");
        QTest::addColumn<QString>("to");
        QTest::addColumn<int>("connectMs"); // 0: the usual time-outs
        QTest::addColumn<QStringList>("texts");
        QTest::addColumn<int>("stored");       // messages whose content ended with "."
        QTest::addColumn<int>("dataCommands"); // DATA commands the client sent
        QTest::addColumn<transport::FailureClass>("failure");
        QTest::addColumn<bool>("mayHaveArrived");
        using enum transport::FailureClass;
        const auto with = [](auto change) {
            SmtpScript script;
            change(script);
            return script;
        };
        const QString a = QStringLiteral("a@example.jp");
        QTest::newRow("rejected recipient")
            << with([](SmtpScript& s) {
                   s.rejectRecipients["nobody@example.jp"] =
                       "550 5.1.1 <nobody@example.jp>: User unknown";
               })
            << QStringLiteral("nobody@example.jp") << 0
            << QStringList{"宛先アドレスが拒否されました",
                           "550 5.1.1 <nobody@example.jp>: User unknown"}
            << 0 << 0 << Transaction << false;
        QTest::newRow("temporary failure")
            << with([](SmtpScript& s) {
                   s.mailReply = "451 4.3.0 Temporary local problem, try again later";
               })
            << a << 0
            << QStringList{"差出人アドレスが拒否されました",
                           "451 4.3.0 Temporary local problem, try again later"}
            << 0 << 0 << Transaction << false;
        QTest::newRow("authentication demanded")
            << with([](SmtpScript& s) { s.mailReply = "530 5.7.0 Authentication required"; }) << a
            << 0 << QStringList{"認証を求めています", "530 5.7.0 Authentication required"} << 0 << 0
            << Transaction << false;
        QTest::newRow("rejection after the content")
            << with([](SmtpScript& s) { s.dataEndReply = "554 5.7.1 Message rejected as spam"; })
            << a << 0
            << QStringList{"554 5.7.1 Message rejected as spam",
                           "メールの内容が受け付けられませんでした"}
            << 1 << 1 << Transaction << false;
        QTest::newRow("greeting refusal")
            << with([](SmtpScript& s) { s.greeting = "554 5.3.2 No service for you"; }) << a << 0
            << QStringList{"554 5.3.2 No service for you"} << 0 << 0 << Connection << false;
        QTest::newRow("dropped during the content, not retried")
            << with([](SmtpScript& s) { s.dropDuringDataAfterBytes = 40; }) << a << 0
            << QStringList{"接続が切れました"} << 0 << 1 << Connection << true;
        QTest::newRow("silent server times out")
            << with([](SmtpScript& s) { s.silentFrom = "MAIL"; }) << a << 1500
            << QStringList{"タイムアウト"} << 0 << 0 << Connection << false;
        QTest::newRow("no greeting times out")
            << with([](SmtpScript& s) { s.silentFrom = "CONNECT"; }) << a << 1000
            << QStringList{"応答がありません"} << 0 << 0 << Connection << false;
        QTest::newRow("fresh connection dropped at MAIL FROM")
            << with([](SmtpScript& s) { s.dropAtTransaction = 1; }) << a << 0
            << QStringList{"接続が切れました"} << 0 << 0 << Connection << false;
        QTest::newRow("421 on a fresh connection, no retry")
            << with([](SmtpScript& s) { s.reject421AtTransaction = 1; }) << a << 0
            << QStringList{"421 4.3.2"} << 0 << 0 << Connection << false;
    }

    void scriptedFailuresAreReported()
    {
        QFETCH(SmtpScript, script);
        QFETCH(QString, to);
        QFETCH(int, connectMs);
        QFETCH(QStringList, texts);
        if (connectMs > 0)
            transport::setSmtpTimeouts(
                {std::chrono::milliseconds(connectMs), 1024, std::chrono::seconds(1)});
        FakeSmtpServer server(script);
        QElapsedTimer timer;
        timer.start();
        QCOMPARE(send(server.address(), to), -1);
        QVERIFY2(timer.elapsed() < 8000, qPrintable(QString::number(timer.elapsed())));
        const QString text = errorText();
        for (const QString& expected : texts)
            QVERIFY2(text.contains(expected), qPrintable(text));
        QCOMPARE(server.connectionCount(), 1);
        QVERIFY(server.acceptedMessages().isEmpty());
        QTEST(int(server.messages().size()), "stored");
        QTEST(int(server.clientLines().count(QStringLiteral("DATA"))), "dataCommands");
        QTEST(NMailGetFailureClass(), "failure");
        QTEST(NMailGetMayHaveArrived(), "mayHaveArrived");
    }

    void slowServerWithinTheTimeOutStillDelivers()
    {
        transport::setSmtpTimeouts({std::chrono::milliseconds(3000), 1, std::chrono::seconds(3)});
        SmtpScript script;
        script.replyDelayMs = 300;
        FakeSmtpServer server(script);
        QCOMPARE(send(server.address(), QStringLiteral("a@example.jp")), 0);
        QCOMPARE(server.acceptedMessages().size(), 1);
    }

    void mailsOfARunShareOneConnection()
    {
        FakeSmtpServer server;
        QCOMPARE(send(server.address(), QStringLiteral("a@example.jp")), 0);
        QCOMPARE(send(server.address(), QStringLiteral("b@example.jp")), 0);
        QCOMPARE(send(server.address(), QStringLiteral("c@example.jp")), 0);
        QCOMPARE(server.connectionCount(), 1);
        QCOMPARE(server.acceptedMessages().size(), 3);
        QCOMPARE(server.acceptedMessages().at(2).recipients, QList<QByteArray>{"c@example.jp"});
        // NMailEndWinSock ends the kept connection politely.
        NMailEndWinSock();
        QTRY_COMPARE(server.openConnections(), 0);
        QVERIFY(server.clientLines().contains(QStringLiteral("QUIT")));
        NMailInitializeWinSock();
    }

    void a421OnTheKeptConnectionGoesOverAFreshOne()
    {
        SmtpScript script;
        script.reject421AtTransaction = 2;
        FakeSmtpServer server(script);
        QCOMPARE(send(server.address(), QStringLiteral("a@example.jp")), 0);
        QCOMPARE(send(server.address(), QStringLiteral("b@example.jp")), 0);
        QVERIFY(server.transcript().contains(
            QStringLiteral("S: 421 4.3.2 Too many messages on this connection")));
        QCOMPARE(server.connectionCount(), 2);
        const auto accepted = server.acceptedMessages();
        QCOMPARE(accepted.size(), 2);
        QCOMPARE(accepted.at(1).recipients, QList<QByteArray>{"b@example.jp"});
        QCOMPARE(accepted.at(1).connection, 2);
    }

    void aKeptConnectionClosedByTheServerIsReplaced()
    {
        SmtpScript script;
        script.closeAfterMessages = 1;
        FakeSmtpServer server(script);
        QCOMPARE(send(server.address(), QStringLiteral("a@example.jp")), 0);
        QTRY_COMPARE(server.openConnections(), 0);
        QCOMPARE(send(server.address(), QStringLiteral("b@example.jp")), 0);
        QCOMPARE(server.acceptedMessages().size(), 2);
        QCOMPARE(server.connectionCount(), 2);
    }

    void aKeptConnectionDroppedAtMailFromIsReplaced()
    {
        SmtpScript script;
        script.dropAtTransaction = 2;
        FakeSmtpServer server(script);
        QCOMPARE(send(server.address(), QStringLiteral("a@example.jp")), 0);
        QCOMPARE(send(server.address(), QStringLiteral("b@example.jp")), 0);
        QVERIFY(server.transcript().contains(QStringLiteral("* server closes without a reply")));
        QCOMPARE(server.connectionCount(), 2);
        QCOMPARE(server.acceptedMessages().size(), 2);
        QCOMPARE(server.acceptedMessages().at(1).connection, 2);
    }

    void controlCharactersInAddressesReachNothing_data()
    {
        QTest::addColumn<QString>("to");
        QTest::addColumn<QString>("from");
        QTest::addColumn<QString>("expected");
        QTest::newRow("CR LF in recipient")
            << QStringLiteral("a@example.jp\r\nRCPT TO:<evil@example.jp>") << kFrom
            << QStringLiteral("宛先アドレスに改行などの制御文字");
        QTest::newRow("bare CR in recipient") << QStringLiteral("a@example.jp\rx") << kFrom
                                              << QStringLiteral("宛先アドレスに改行などの制御文字");
        QTest::newRow("LF in sender address")
            << QStringLiteral("a@example.jp") << QStringLiteral("Taro<taro@example.jp\nRSET>")
            << QStringLiteral("差出人アドレスに改行などの制御文字");
        QTest::newRow("NUL in sender address")
            << QStringLiteral("a@example.jp")
            << QStringLiteral("Taro<taro@exam") + QChar(0) + QStringLiteral("ple.jp>")
            << QStringLiteral("差出人アドレスに改行などの制御文字");
        QTest::newRow("CR in sender name")
            << QStringLiteral("a@example.jp") << QStringLiteral("Taro\r\nBcc: x<taro@example.jp>")
            << QStringLiteral("差出人名に改行などの制御文字");
    }

    void controlCharactersInAddressesReachNothing()
    {
        QFETCH(QString, to);
        QFETCH(QString, from);
        QFETCH(QString, expected);
        FakeSmtpServer server;
        QCOMPARE(send(server.address(), to, from), -1);
        QVERIFY2(errorText().contains(expected), qPrintable(errorText()));
        QCOMPARE(server.connectionCount(), 0);
    }

    void noRecipientIsNeverASuccess_data()
    {
        QTest::addColumn<QString>("to");
        QTest::newRow("empty") << QString();
        QTest::newRow("blanks") << QStringLiteral("   ");
        QTest::newRow("empty brackets") << QStringLiteral("<>");
    }

    void noRecipientIsNeverASuccess()
    {
        QFETCH(QString, to);
        FakeSmtpServer server;
        QCOMPARE(send(server.address(), to), -1);
        QVERIFY2(errorText().contains(QStringLiteral("宛先アドレスが指定されていません")),
                 qPrintable(errorText()));
        QCOMPARE(server.connectionCount(), 0);
    }

    void missingAttachmentSendsNothing()
    {
        QTemporaryDir dir;
        const QString present = dir.filePath(QStringLiteral("ok.txt"));
        QFile file(present);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("x");
        file.close();
        const QString missing = dir.filePath(QStringLiteral("見積書.pdf"));
        FakeSmtpServer server;
        QCOMPARE(send(server.address(), QStringLiteral("a@example.jp"), kFrom,
                      present + QLatin1Char(',') + missing),
                 -1);
        QVERIFY2(errorText().contains(missing), qPrintable(errorText()));
        QCOMPARE(server.connectionCount(), 0);
    }

    void attachmentsTravelInTheMail()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("データ.csv"));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("a,b\r\n1,2\r\n");
        file.close();
        FakeSmtpServer server;
        QCOMPARE(send(server.address(), QStringLiteral("a@example.jp"), kFrom,
                      QStringLiteral(" , ") + path + QStringLiteral(", ")),
                 0);
        const QByteArray content = server.acceptedMessages().value(0).content();
        QVERIFY(content.contains("Content-Type: multipart/mixed;"));
        QVERIFY(content.contains(QByteArray("a,b\r\n1,2\r\n").toBase64()));
        QCOMPARE(content.count("Content-Disposition: attachment"), 1);
    }

    void startTlsRequiredButNotOfferedFailsWithoutThePassword()
    {
        FakeSmtpServer server;
        QCOMPARE(send(QStringLiteral("smtp://taro:s3cret-pw@127.0.0.1:%1").arg(server.port()),
                      QStringLiteral("a@example.jp")),
                 -1);
        const QString text = errorText();
        QVERIFY2(text.contains(QStringLiteral("STARTTLS")), qPrintable(text));
        QVERIFY(!text.contains(QStringLiteral("s3cret-pw")));
        QVERIFY(!server.clientLines().contains(QStringLiteral("MAIL")));
        for (const QString& line : server.clientLines())
            QVERIFY2(!line.startsWith(QLatin1String("AUTH")), qPrintable(line));
        QVERIFY(server.messages().isEmpty());
    }

    void implicitTlsAgainstAPlainServerFails()
    {
        FakeSmtpServer server;
        QCOMPARE(send(QStringLiteral("smtps://127.0.0.1:%1").arg(server.port()),
                      QStringLiteral("a@example.jp")),
                 -1);
        QVERIFY2(errorText().contains(QStringLiteral("TLS")), qPrintable(errorText()));
        QVERIFY(server.messages().isEmpty());
    }

    void startTlsAndAuthDeliver()
    {
        SmtpScript script;
        script.offerStartTls = true;
        script.authUser = "taro@example.jp";
        script.authPassword = "pa:ss@word";
        FakeSmtpServer server(script);
        transport::setSmtpExtraCaFile(server.certificatePath());
        QCOMPARE(send(QStringLiteral("smtp://taro%40example.jp:pa%3Ass%40word@localhost:%1")
                          .arg(server.port()),
                      QStringLiteral("a@example.jp")),
                 0);
        const auto accepted = server.acceptedMessages();
        QCOMPARE(accepted.size(), 1);
        QVERIFY(accepted.first().overTls);
        QCOMPARE(accepted.first().authenticatedUser, QByteArray("taro@example.jp"));
        const QStringList transcript = server.transcript();
        QVERIFY(transcript.indexOf(QStringLiteral("* TLS started")) <
                transcript.indexOf(QStringLiteral("C: AUTH PLAIN ****")));
    }

    void implicitTlsDelivers()
    {
        SmtpScript script;
        script.implicitTls = true;
        FakeSmtpServer server(script);
        transport::setSmtpExtraCaFile(server.certificatePath());
        QCOMPARE(send(QStringLiteral("smtps://localhost:%1").arg(server.port()),
                      QStringLiteral("a@example.jp")),
                 0);
        QVERIFY(server.acceptedMessages().value(0).overTls);
    }

    void wrongPasswordShowsTheReplyButNotThePassword()
    {
        SmtpScript script;
        script.offerStartTls = true;
        script.authUser = "taro";
        script.authPassword = "right";
        FakeSmtpServer server(script);
        transport::setSmtpExtraCaFile(server.certificatePath());
        QCOMPARE(send(QStringLiteral("smtp://taro:Wr0ngPassw0rd@localhost:%1").arg(server.port()),
                      QStringLiteral("a@example.jp")),
                 -1);
        const QString text = errorText();
        QVERIFY2(text.contains(QStringLiteral("SMTP認証に失敗しました")), qPrintable(text));
        QVERIFY2(text.contains(QStringLiteral("535 5.7.8")), qPrintable(text));
        QVERIFY(!text.contains(QStringLiteral("Wr0ngPassw0rd")));
        QVERIFY(server.messages().isEmpty());
    }

    void untrustedOrWrongHostCertificatesFailTheMail_data()
    {
        QTest::addColumn<bool>("trusted");
        QTest::addColumn<QString>("host");
        QTest::newRow("self-signed, not trusted") << false << QStringLiteral("localhost");
        QTest::newRow("trusted, other host name") << true << QStringLiteral("127.0.0.1");
    }

    void untrustedOrWrongHostCertificatesFailTheMail()
    {
        QFETCH(bool, trusted);
        QFETCH(QString, host);
        SmtpScript script;
        script.offerStartTls = true;
        script.authUser = "taro";
        script.authPassword = "secret";
        FakeSmtpServer server(script);
        if (trusted)
            transport::setSmtpExtraCaFile(server.certificatePath());
        QCOMPARE(send(QStringLiteral("smtp://taro:secret@%1:%2").arg(host).arg(server.port()),
                      QStringLiteral("a@example.jp")),
                 -1);
        const QString text = errorText();
        QVERIFY2(text.contains(QStringLiteral("証明書を検証できません")), qPrintable(text));
        QVERIFY(!text.contains(QStringLiteral("secret")));
        // Nothing after STARTTLS: no credentials, no mail.
        const QStringList lines = server.clientLines();
        QCOMPARE(lines.last(), QStringLiteral("STARTTLS"));
        QVERIFY(server.messages().isEmpty());
    }

    void badServerValueIsReported()
    {
        QCOMPARE(send(QStringLiteral("ftp://user:pw@host"), QStringLiteral("a@example.jp")), -1);
        QVERIFY2(errorText().contains(QStringLiteral("SMTPサーバーの指定が正しくありません")),
                 qPrintable(errorText()));
        QVERIFY(!errorText().contains(QStringLiteral("pw")));
        QCOMPARE(NMailGetFailureClass(), transport::FailureClass::Local);
    }

    void errorTextIsCutToTheBuffer()
    {
        FakeSmtpServer server;
        QCOMPARE(send(server.address(), QString()), -1);
        const QString whole = errorText();
        QString buffer;
        int size = 5;
        NMailGetMessage(0, buffer, size);
        QCOMPARE(buffer, whole.left(4));
    }

    void senderIsSplitAtTheLastAngleBracket_data()
    {
        QTest::addColumn<QString>("from");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("address");
        QTest::newRow("name and address") << "Taro<taro@example.jp>"
                                          << "Taro"
                                          << "taro@example.jp";
        QTest::newRow("bracket in the name") << "a<b <taro@example.jp>"
                                             << "a<b "
                                             << "taro@example.jp";
        QTest::newRow("no name") << "<taro@example.jp>"
                                 << ""
                                 << "taro@example.jp";
        QTest::newRow("address only") << "taro@example.jp"
                                      << ""
                                      << "taro@example.jp";
    }

    void senderIsSplitAtTheLastAngleBracket()
    {
        QFETCH(QString, from);
        const transport::Sender sender = transport::splitSender(from);
        QTEST(sender.name, "name");
        QTEST(sender.address, "address");
    }

    // The MAIL setting must be one address, or the last one in it becomes the sender.
    void mailSettingIsOneAddress_data()
    {
        QTest::addColumn<QString>("mail");
        QTest::addColumn<bool>("single");
        QTest::newRow("plain") << QStringLiteral("op@example.jp") << true;
        QTest::newRow("blanks around") << QStringLiteral(" op@example.jp\t") << true;
        QTest::newRow("japanese domain") << QStringLiteral("op@日本.jp") << true;
        QTest::newRow("a second address")
            << QStringLiteral("op@example.jp> <evil@evil.test") << false;
        QTest::newRow("two, blank between") << QStringLiteral("a@x.jp b@x.jp") << false;
        QTest::newRow("ideographic space") << QStringLiteral("a@x.jp　b@x.jp") << false;
        QTest::newRow("in brackets") << QStringLiteral("<op@example.jp>") << false;
        QTest::newRow("line feed") << QStringLiteral("op@example.jp\nRCPT TO:<x@y>") << false;
        QTest::newRow("empty") << QString() << false;
        QTest::newRow("blanks only") << QStringLiteral("   ") << false;
    }

    void mailSettingIsOneAddress()
    {
        QFETCH(QString, mail);
        QFETCH(bool, single);
        QCOMPARE(transport::isSingleAddress(mail), single);
    }

    void envelopeAddresses_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("envelope"); // empty: refused
        QTest::newRow("plain") << " taro@example.jp "
                               << "taro@example.jp";
        QTest::newRow("in brackets") << "<taro@example.jp>"
                                     << "taro@example.jp";
        QTest::newRow("Japanese domain") << "taro@例え.jp"
                                         << "taro@xn--r8jz45g.jp";
        QTest::newRow("Japanese local part") << "太郎@example.jp"
                                             << "";
        QTest::newRow("blank inside") << "taro @example.jp"
                                      << "";
        QTest::newRow("bracket inside") << "taro@exa>mple.jp"
                                        << "";
        QTest::newRow("tab") << "taro@example.jp\t"
                             << "";
        QTest::newRow("DEL") << "taro@example.jp\x7f"
                             << "";
    }

    void envelopeAddresses()
    {
        QFETCH(QString, text);
        QFETCH(QString, envelope);
        QString error;
        const auto result =
            transport::envelopeAddress(text, QStringLiteral("宛先アドレス"), &error);
        if (envelope.isEmpty()) {
            QVERIFY(!result);
            QVERIFY2(error.startsWith(QStringLiteral("宛先アドレス")), qPrintable(error));
        } else {
            QVERIFY2(result, qPrintable(error));
            QCOMPARE(*result, envelope);
        }
    }

    void serverValues_data()
    {
        QTest::addColumn<QString>("value");
        QTest::addColumn<QString>("host");
        QTest::addColumn<int>("port");
        QTest::addColumn<int>("security");
        QTest::addColumn<QString>("user");
        QTest::addColumn<QString>("password");
        using S = transport::SmtpServer::Security;
        QTest::newRow("bare host") << "mail.example.jp"
                                   << "mail.example.jp" << 25 << int(S::None) << ""
                                   << "";
        QTest::newRow("host:port") << " mail.example.jp:2525 "
                                   << "mail.example.jp" << 2525 << int(S::None) << ""
                                   << "";
        QTest::newRow("IPv6") << "[::1]:2525"
                              << "::1" << 2525 << int(S::None) << ""
                              << "";
        QTest::newRow("smtps") << "smtps://mail.example.jp"
                               << "mail.example.jp" << 465 << int(S::ImplicitTls) << ""
                               << "";
        QTest::newRow("smtp STARTTLS") << "SMTP://mail.example.jp:587/"
                                       << "mail.example.jp" << 587 << int(S::StartTls) << ""
                                       << "";
        QTest::newRow("AUTH") << "smtp://taro%40example.jp:p%40ss:w@mail.example.jp:587"
                              << "mail.example.jp" << 587 << int(S::StartTls) << "taro@example.jp"
                              << "p@ss:w";
    }

    void serverValues()
    {
        QFETCH(QString, value);
        QString error;
        auto server = transport::parseSmtpServer(value, &error);
        QVERIFY2(server, qPrintable(error));
        QTEST(server->host, "host");
        QTEST(server->port, "port");
        QTEST(int(server->security), "security");
        QTEST(server->user, "user");
        QTEST(server->password, "password");
    }

    void japaneseServerNameGoesOutInPunycode()
    {
        QString error;
        auto server = transport::parseSmtpServer(QStringLiteral("smtp.日本.jp:25"), &error);
        QVERIFY(server);
        QCOMPARE(server->aceHost, QStringLiteral("smtp.xn--wgv71a.jp"));
        QCOMPARE(server->curlUrl(QStringLiteral("pc")),
                 QStringLiteral("smtp://smtp.xn--wgv71a.jp:25/pc"));
    }

    void badServerValues_data()
    {
        QTest::addColumn<QString>("value");
        QTest::newRow("empty") << "  ";
        QTest::newRow("other scheme") << "pop3://host";
        QTest::newRow("port 0") << "host:0";
        QTest::newRow("port text") << "host:abc";
        QTest::newRow("port too big") << "smtp://host:70000";
        QTest::newRow("no host") << "smtp://user:pw@:25";
        QTest::newRow("control") << "ho\rst";
        QTest::newRow("user part without a scheme") << "taro:pw@mail.example.jp:587";
    }

    void badServerValues()
    {
        QFETCH(QString, value);
        QString error;
        QVERIFY(!transport::parseSmtpServer(value, &error));
        QVERIFY(!error.isEmpty());
        QVERIFY(!error.contains(QStringLiteral("pw")));
    }
};

QTEST_GUILESS_MAIN(TestSmtpTransport)
#include "test_smtp_transport.moc"
