/*
 * Runs the test broker as a separate program and lets a test talk to it by URL, collected output
 * and a request record. start() launches the program and blocks until it prints its READY line,
 * from which url() gets its value. The program writes its record to the path passed with --record,
 * and records() parses that same file, one JSON object per line. Output gathers in one buffer
 * shared by start(), output() and stop().
 */
#include "testbrokerprocess.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QJsonDocument>

TestBrokerProcess::TestBrokerProcess() = default;

TestBrokerProcess::~TestBrokerProcess()
{
    stop();
}

QString TestBrokerProcess::programPath()
{
    return QStringLiteral(SLVN_TEST_BROKER_PROGRAM);
}

bool TestBrokerProcess::start(const QStringList &arguments, const QProcessEnvironment &environment)
{
    if (!QFile::exists(programPath())) {
        error =
            QStringLiteral("the program test-broker (%1) is missing: build it").arg(programPath());
        return false;
    }
    process = std::make_unique<QProcess>();
    process->setProcessChannelMode(QProcess::MergedChannels);
    if (!environment.isEmpty())
        process->setProcessEnvironment(environment);
    // The list is copied before the record option is appended, so the caller's arguments stay
    // unchanged.
    process->start(programPath(), QStringList(arguments)
                                      << QStringLiteral("--record") << recordPath());
    if (!process->waitForStarted(10000)) {
        error = QStringLiteral("test-broker does not start: ") + process->errorString();
        return false;
    }
    const QDeadlineTimer deadline(30000);
    while (!outputText.contains('\n') || !outputText.contains("READY ")) {
        if (deadline.hasExpired() || process->state() != QProcess::Running) {
            outputText += process->readAll();
            error =
                QStringLiteral("test-broker did not print READY: ") + QString::fromUtf8(outputText);
            return false;
        }
        // The short wait lets the loop recheck the deadline and notice a program that exited
        // early, without needing an event loop.
        process->waitForReadyRead(100);
        outputText += process->readAll();
    }
    const int at = outputText.indexOf("READY ");
    const int end = outputText.indexOf('\n', at);
    // Skips the 6 characters of "READY " and stops before the newline: with at = 0 and end = 20,
    // mid(6, 14) is the URL.
    brokerUrl = QUrl(QString::fromUtf8(outputText.mid(at + 6, end - at - 6)));
    return true;
}

QString TestBrokerProcess::errorString() const
{
    return error;
}

QUrl TestBrokerProcess::url() const
{
    return brokerUrl;
}

qint64 TestBrokerProcess::processId() const
{
    return process ? process->processId() : 0;
}

bool TestBrokerProcess::isRunning() const
{
    return process && process->state() != QProcess::NotRunning;
}

QByteArray TestBrokerProcess::output() const
{
    if (process)
        const_cast<TestBrokerProcess *>(this)->outputText += process->readAll();
    return outputText;
}

// True only for a normal exit with code 0, also when the program had already ended; false if it
// was never launched or had to be killed.
bool TestBrokerProcess::stop()
{
    if (!process || process->state() == QProcess::NotRunning)
        return process && process->exitStatus() == QProcess::NormalExit && process->exitCode() == 0;
    process->terminate();
    if (!process->waitForFinished(20000)) {
        process->kill();
        process->waitForFinished(5000);
        return false;
    }
    outputText += process->readAll();
    return process->exitStatus() == QProcess::NormalExit && process->exitCode() == 0;
}

QList<QJsonObject> TestBrokerProcess::records(bool *complete) const
{
    QList<QJsonObject> result;
    QFile file(recordPath());
    bool whole = file.open(QIODevice::ReadOnly);
    const QByteArray text = whole ? file.readAll() : QByteArray();
    // A last line without its newline may be half written, so the result counts as incomplete even
    // if that line parses.
    if (!text.isEmpty() && !text.endsWith('\n'))
        whole = false;
    for (const QByteArray &line : text.split('\n')) {
        if (line.isEmpty())
            continue;
        QJsonParseError parseError;
        const QJsonDocument document = QJsonDocument::fromJson(line, &parseError);
        if (parseError.error != QJsonParseError::NoError || !document.isObject()) {
            whole = false;
            continue;
        }
        result.append(document.object());
    }
    if (complete)
        *complete = whole;
    return result;
}

QString TestBrokerProcess::recordPath() const
{
    return dir.filePath(QStringLiteral("requests.jsonl"));
}
