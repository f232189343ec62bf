#ifndef TESTBROKERPROCESS_H
#define TESTBROKERPROCESS_H

#include <QJsonObject>
#include <QList>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QUrl>

#include <memory>

// The program test-broker (tests/support/testbrokerprogram) as a child process, for tests whose
// client is a process of its own: started with the given options and a record file of the
// fixture's own, ready once it printed "READY <url>". A test that needs two brokers starts two.
// A test that uses it depends on the target test-broker.
//
//   TestBrokerProcess broker;
//   QVERIFY2(broker.start({"--profile", "demo", "--tls"}), qPrintable(broker.errorString()));
//   ... run the client against broker.url() ...
//   QVERIFY(broker.stop());
//   QCOMPARE(broker.records().first().value("method").toString(), "GET");
class TestBrokerProcess
{
public:
    TestBrokerProcess();
    ~TestBrokerProcess();

    static QString programPath();

    // `environment`: the program's environment; empty: the test's own.
    bool start(const QStringList &arguments,
               const QProcessEnvironment &environment = QProcessEnvironment());
    QString errorString() const;
    QUrl url() const;
    qint64 processId() const;
    bool isRunning() const;
    // Everything the program wrote to standard output and error so far.
    QByteArray output() const;
    // SIGTERM, then waits for the end; true when it ended cleanly with 0.
    bool stop();
    // One object per request in the record file, in order of arrival; `complete` tells whether
    // every line was whole JSON.
    QList<QJsonObject> records(bool *complete = nullptr) const;
    QString recordPath() const;

private:
    QTemporaryDir dir;
    std::unique_ptr<QProcess> process;
    QByteArray outputText;
    QUrl brokerUrl;
    QString error;

    Q_DISABLE_COPY(TestBrokerProcess)
};

#endif // TESTBROKERPROCESS_H
