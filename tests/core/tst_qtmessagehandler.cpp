/*
 * Feeds messages to the Qt message handler, first by direct call and then through Qt's own
 * logging, and reads back what LogCapture holds. The direct calls cover the mapping from type to
 * level under two masks; the installed case covers the way in from qWarning() and the return to
 * Qt's default handler.
 */
#include "logcapture.h"
#include "logs_cli.h"
#include "qtmessagehandler.h"

#include <QtTest>

// Qt's own messages reach the client's log with the level of their type, behind "[Qt] ", and
// the mask decides about them like about any other line.

class TestQtMessageHandler : public QObject
{
    Q_OBJECT

private slots:
    void levels_data();
    void levels();
    void installedHandlerTakesQtMessages();
};

void TestQtMessageHandler::levels_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<QByteArray>("levelName");
    QTest::addColumn<bool>("onlyInDebugMode");

    QTest::newRow("debug") << int(QtDebugMsg) << QByteArray("DEBUG") << true;
    QTest::newRow("warning") << int(QtWarningMsg) << QByteArray("WARNING") << false;
    QTest::newRow("critical") << int(QtCriticalMsg) << QByteArray("ERROR") << false;
    // Calling the handler directly is what makes this row possible: qFatal() would end the process
    // after logging.
    QTest::newRow("fatal") << int(QtFatalMsg) << QByteArray("CRITICAL") << false;
    QTest::newRow("info") << int(QtInfoMsg) << QByteArray("INFO") << false;
    // An unknown type must still be logged, at the gravest level used here, rather than dropped.
    QTest::newRow("a type Qt does not have") << 99 << QByteArray("CRITICAL") << false;
}

void TestQtMessageHandler::levels()
{
    QFETCH(int, type);
    QFETCH(QByteArray, levelName);
    QFETCH(bool, onlyInDebugMode);

    LogCapture log;
    QVERIFY(log.isValid());
    // The context is filled in so that its absence from the log means something.
    const QMessageLogContext context("file.cpp", 12, "function", "category");
    // the process mask without debug mode, then with it
    set_log_level(2071);
    // The percent signs must arrive unchanged, so the text may not be used as a format string; the
    // Cyrillic word checks that it is written as UTF-8.
    qtMessageHandler(QtMsgType(type), context, QStringLiteral("first Ёлка %s %d"));
    set_log_level(2071 | LOG_LEVEL_DEBUG);
    qtMessageHandler(QtMsgType(type), context, QStringLiteral("second Ёлка %s %d"));

    const QByteArray contents = log.contents();
    // Starting at "] [" leaves the variable front of the line out of the comparison.
    const QByteArray first = "] [" + levelName + "] [Qt] first Ёлка %s %d\n";
    const QByteArray second = "] [" + levelName + "] [Qt] second Ёлка %s %d\n";
    QVERIFY2(contents.contains(second), contents.constData());
    QCOMPARE(contents.contains(first), !onlyInDebugMode);
    // nothing of the context
    QVERIFY(!contents.contains("file.cpp"));
    QVERIFY(!contents.contains("category"));
}

void TestQtMessageHandler::installedHandlerTakesQtMessages()
{
    LogCapture log;
    QVERIFY(log.isValid());
    installClientQtMessageHandler();
    qWarning("a warning of Qt's");
    // A null handler brings back Qt's default one, which the next warning must reach instead of
    // the log.
    qInstallMessageHandler(nullptr);
    qWarning("not ours any more");
    QVERIFY2(log.contents().contains("] [WARNING] [Qt] a warning of Qt's\n"),
             log.contents().constData());
    QVERIFY(!log.contents().contains("not ours any more"));
}

QTEST_GUILESS_MAIN(TestQtMessageHandler)
#include "tst_qtmessagehandler.moc"
