#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>

// The tests' namespace wrapper (tests/support/run-in-namespace.sh) gives a test a /tmp of its
// own, and the checkout and build folder it runs from stay reachable through it wherever they
// lie, a clone under /tmp as well: the checkout read-only, the build folder writable.

namespace {

QString wrapper()
{
    return qEnvironmentVariable("SLVN_TEST_SOURCE_DIR")
           + QStringLiteral("/tests/support/run-in-namespace.sh");
}

bool writeFile(const QString &path, const QByteArray &content)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(content) == content.size();
}

QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

int modeOf(const QString &path)
{
    struct stat info = {};
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? int(info.st_mode & 07777) : -1;
}

// What the program inside the namespace reports of the checkout, the build folder and /tmp.
const char insideScript[] = R"sh(
checkout=$1 build=$2 outside=$3 marker=$4 holder=$5
echo "source=$(cat "$checkout/source-file")"
echo "viewer=$(cat "$build/bin/viewer")"
echo written > "$build/written-inside" && echo "written=yes"
(echo written > "$checkout/written-inside") 2>/dev/null && echo "source-write=allowed" ||
    echo "source-write=refused"
[ -e "$outside" ] && echo "outside=seen" || echo "outside=unseen"
echo private > "$marker" && echo "marker=written"
echo "tmp-mode=$(stat -c %a /tmp)"
echo "holder-mode=$(stat -c %a "$holder")"
echo "checkout-mode=$(stat -L -c %a "$checkout")"
)sh";

// What a program inside reports: "key=value" lines.
QMap<QString, QString> reportOf(const QByteArray &output)
{
    QMap<QString, QString> report;
    for (const QByteArray &line : output.split('\n')) {
        const int equals = line.indexOf('=');
        if (equals > 0)
            report.insert(QString::fromUtf8(line.left(equals)),
                          QString::fromUtf8(line.mid(equals + 1)));
    }
    return report;
}

} // namespace

class TestNamespaceWrapper : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void privateTmpKeepsCheckout_data();
    void privateTmpKeepsCheckout();
    void emptiedTmpKeepsCheckout();
    void keptFolderCannotBeCovered();
};

void TestNamespaceWrapper::initTestCase()
{
    QVERIFY2(QFileInfo(wrapper()).isFile(),
             qPrintable("the wrapper is missing (SLVN_TEST_SOURCE_DIR): " + wrapper()));
}

void TestNamespaceWrapper::privateTmpKeepsCheckout_data()
{
    // the folder the checkout lies in
    QTest::addColumn<QString>("base");
    // whether the wrapper is given the checkout through a link under /tmp
    QTest::addColumn<bool>("throughLink");
    // whether the checkout, at the path the test names, is bound into the private /tmp, and so
    // read-only; elsewhere it is the real folder, which no emptying of /tmp reaches
    QTest::addColumn<bool>("bound");
    // not the build folder, which lies under /tmp in a clone there
    const QString elsewhere = QStringLiteral("/var/tmp");
    QTest::newRow("under /tmp") << QStringLiteral("/tmp") << false << true;
    QTest::newRow("elsewhere") << elsewhere << false << false;
    QTest::newRow("elsewhere, named through a link under /tmp") << elsewhere << true << true;
}

// A checkout with its build folder inside, as the README builds it, and a private file over a
// program installed in the build folder, as the end-to-end test covers the own viewer: inside,
// all of it is there at the paths the test names, what the program writes into the build
// folder reaches the real one, and /tmp is empty and its own, with the modes of a system's /tmp
// and of the folders the checkout lies in.
void TestNamespaceWrapper::privateTmpKeepsCheckout()
{
    QFETCH(QString, base);
    QFETCH(bool, throughLink);
    QFETCH(bool, bound);
    QTemporaryDir holder(base + QStringLiteral("/slvn-keep-XXXXXX"));
    QVERIFY(holder.isValid());
    // other users the tests run as pass through it without listing it
    QVERIFY(::chmod(QFile::encodeName(holder.path()).constData(), 0711) == 0);
    const QString realCheckout = holder.filePath(QStringLiteral("checkout"));
    QVERIFY(QDir().mkpath(realCheckout + QStringLiteral("/build/bin")));
    QVERIFY(::chmod(QFile::encodeName(realCheckout).constData(), 0750) == 0);
    QVERIFY(writeFile(realCheckout + QStringLiteral("/source-file"), "source\n"));
    QVERIFY(writeFile(realCheckout + QStringLiteral("/build/bin/viewer"), "installed\n"));

    QTemporaryDir link(QStringLiteral("/tmp/slvn-link-XXXXXX"));
    QVERIFY(link.isValid());
    QString checkout = realCheckout;
    if (throughLink) {
        checkout = link.filePath(QStringLiteral("checkout"));
        QVERIFY(QFile::link(realCheckout, checkout));
    }
    const QString build = checkout + QStringLiteral("/build");

    // the real /tmp's: none of it is seen inside, and none of what is written there is seen here
    QTemporaryDir outside(QStringLiteral("/tmp/slvn-outside-XXXXXX"));
    QVERIFY(outside.isValid());
    const QString outsideMarker = outside.filePath(QStringLiteral("marker"));
    QVERIFY(writeFile(outsideMarker, "outside\n"));
    const QString insideMarker = outside.path() + QStringLiteral("-inside");

    QProcess run;
    run.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // the end-to-end test's options: the checkout and the build folder kept, a private file
    // over a program installed there, and a /tmp of its own
    const QStringList options{QStringLiteral("--keep-read-only"),
                              checkout,
                              QStringLiteral("--keep"),
                              build,
                              QStringLiteral("--file"),
                              build + QStringLiteral("/bin/viewer"),
                              QStringLiteral("covered\\n"),
                              QStringLiteral("--tmpfs"),
                              QStringLiteral("/tmp"),
                              QStringLiteral("16m")};
    const QStringList reporter{QStringLiteral("bash"),
                               QStringLiteral("-c"),
                               QString::fromLatin1(insideScript),
                               QStringLiteral("inside"),
                               checkout,
                               build,
                               outsideMarker,
                               insideMarker,
                               holder.path()};
    run.start(QStringLiteral("bash"),
              QStringList{wrapper()} + options + QStringList{QStringLiteral("--")} + reporter);
    QVERIFY(run.waitForFinished(60000));
    const QByteArray output = run.readAllStandardOutput();
    QVERIFY2(run.exitStatus() == QProcess::NormalExit && run.exitCode() == 0, output.constData());

    const QMap<QString, QString> report = reportOf(output);
    QCOMPARE(report.value(QStringLiteral("source")), QStringLiteral("source"));
    QCOMPARE(report.value(QStringLiteral("viewer")), QStringLiteral("covered"));
    QCOMPARE(report.value(QStringLiteral("written")), QStringLiteral("yes"));
    QCOMPARE(report.value(QStringLiteral("source-write")),
             bound ? QStringLiteral("refused") : QStringLiteral("allowed"));
    QCOMPARE(QFileInfo::exists(realCheckout + QStringLiteral("/written-inside")), !bound);
    QCOMPARE(report.value(QStringLiteral("outside")), QStringLiteral("unseen"));
    QCOMPARE(report.value(QStringLiteral("marker")), QStringLiteral("written"));
    QCOMPARE(report.value(QStringLiteral("tmp-mode")), QStringLiteral("1777"));
    QCOMPARE(report.value(QStringLiteral("holder-mode")), QStringLiteral("711"));
    QCOMPARE(report.value(QStringLiteral("checkout-mode")), QStringLiteral("750"));

    QCOMPARE(readFile(realCheckout + QStringLiteral("/build/written-inside")),
             QByteArray("written\n"));
    QVERIFY(!QFileInfo::exists(insideMarker));
    QCOMPARE(readFile(realCheckout + QStringLiteral("/build/bin/viewer")),
             QByteArray("installed\n"));
    QCOMPARE(modeOf(holder.path()), 0711);
}

// A test that empties its /tmp, with the checkout bound into it, leaves the checkout as it was;
// what lies in the build folder it may delete, as it may write there.
void TestNamespaceWrapper::emptiedTmpKeepsCheckout()
{
    QTemporaryDir holder(QStringLiteral("/tmp/slvn-keep-XXXXXX"));
    QVERIFY(holder.isValid());
    const QString checkout = holder.filePath(QStringLiteral("checkout"));
    const QString build = checkout + QStringLiteral("/build");
    QVERIFY(QDir().mkpath(checkout + QStringLiteral("/src")));
    QVERIFY(QDir().mkpath(build));
    QVERIFY(writeFile(checkout + QStringLiteral("/src/main.cpp"), "int main() {}\n"));
    QVERIFY(writeFile(build + QStringLiteral("/output"), "built\n"));

    QProcess run;
    run.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    run.start(QStringLiteral("bash"),
              {wrapper(), QStringLiteral("--keep-read-only"), checkout, QStringLiteral("--keep"),
               build, QStringLiteral("--tmpfs"), QStringLiteral("/tmp"), QStringLiteral("16m"),
               QStringLiteral("--"), QStringLiteral("bash"), QStringLiteral("-c"),
               QStringLiteral("rm -rf /tmp/* 2>/dev/null; echo emptied")});
    QVERIFY(run.waitForFinished(60000));
    const QByteArray output = run.readAllStandardOutput();
    QVERIFY2(run.exitStatus() == QProcess::NormalExit && run.exitCode() == 0, output.constData());
    QVERIFY(output.contains("emptied"));

    QCOMPARE(readFile(checkout + QStringLiteral("/src/main.cpp")), QByteArray("int main() {}\n"));
    QVERIFY(!QFileInfo::exists(build + QStringLiteral("/output")));
}

// A tmpfs over a folder the test must keep would hide it all the same: the wrapper says so and
// never starts the program.
void TestNamespaceWrapper::keptFolderCannotBeCovered()
{
    QTemporaryDir kept(QStringLiteral("/tmp/slvn-keep-XXXXXX"));
    QVERIFY(kept.isValid());
    QProcess run;
    run.start(QStringLiteral("bash"),
              {wrapper(), QStringLiteral("--keep"), kept.path(), QStringLiteral("--tmpfs"),
               kept.path(), QStringLiteral("1m"), QStringLiteral("--"), QStringLiteral("echo"),
               QStringLiteral("started")});
    QVERIFY(run.waitForFinished(60000));
    const QByteArray errors = run.readAllStandardError();
    QCOMPARE(run.exitCode(), 1);
    QVERIFY(!run.readAllStandardOutput().contains("started"));
    QVERIFY2(errors.contains("FAIL!") && errors.contains("would cover the kept"),
             errors.constData());
}

QTEST_GUILESS_MAIN(TestNamespaceWrapper)
#include "tst_namespacewrapper.moc"
