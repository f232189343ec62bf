/*
 * Checks what the about dialog shows and logs while it looks for the viewer program and after it
 * has found or missed it. Each row gets fresh fakes and a fresh log from init; a test installs the
 * fake viewer if it wants one and then builds the dialog, in that order, because the search starts
 * as soon as the dialog is constructed. The search runs on a worker thread while a time line in
 * the dialog animates dots, so tests wait for both to go before reading the final text. Dialogs
 * are kept as guarded pointers, since they delete themselves on close, and cleanup removes those
 * that remain.
 */
#include "clientaboutdialog.h"
#include "executablefinder.h"
#include "fakeviewers.h"
#include "localization.h"
#include "logcapture.h"
#include "screenshot.h"
#include "style.h"
#include "styles.h"
#include "tasktechinfo.h"
#include "techinfodialog.h"
#include "workerthreads.h"
#include "xvfbserver.h"

#include <QJsonObject>
#include <QMutex>
#include <QMutexLocker>
#include <QSet>
#include <QTimeLine>
#include <QtTest>
#include <QtWidgets>

#include <memory>

// The about dialog on a private X server, with the fake viewer standing in for "Selvarine
// Viewer" on PATH (found and answering, silent, answering late, or not there at all), the log
// read back for the search's debug lines, and the technical-information tasks a click makes
// followed through Qt's object hooks.

// Qt's hook table, which debuggers use to follow every QObject (Qt's private qhooks_p.h).
extern quintptr Q_CORE_EXPORT qtHookData[];

namespace {

// Top-level widgets are the way in because nobody hands the test these dialogs. The guarded
// pointers turn null if a dialog is destroyed while the caller still holds the list.
QList<QPointer<TechInfoDialog>> techInfoDialogs()
{
    QList<QPointer<TechInfoDialog>> found;
    for (QWidget *widget : QApplication::topLevelWidgets())
        if (auto *dialog = qobject_cast<TechInfoDialog *>(widget); dialog && dialog->isVisible())
            found << dialog;
    return found;
}

// Serves both as the file name of the fake program on PATH and as the name under which its runs
// are looked up.
const QString ViewerName = QStringLiteral("Selvarine Viewer");
// The version here has to agree with SLVN_CLIENT_VERSION, which initTestCase gives to the
// application; languageSwitch repeats the same number in its Russian text.
const char *const InfoStart = "Name: Selvarine Client<br>Version: 7.0.2.26257<br>";

// The objects made and destroyed on the GUI thread while it lives: what a click makes without
// handing anyone a pointer.
class ObjectWatch
{
public:
    // Saves the hooks it finds and puts its own in their place. The hooks are plain functions that
    // reach the object through the static instance, so one watch can exist at a time, and instance
    // is set before the first hook can fire. The saved hooks are not called in the meantime.
    ObjectWatch()
    {
        instance = this;
        savedAdd = qtHookData[AddQObject];
        savedRemove = qtHookData[RemoveQObject];
        qtHookData[AddQObject] = reinterpret_cast<quintptr>(&added);
        qtHookData[RemoveQObject] = reinterpret_cast<quintptr>(&removed);
    }
    // Puts the saved hooks back before clearing instance, which the hook functions test for null.
    ~ObjectWatch()
    {
        qtHookData[AddQObject] = savedAdd;
        qtHookData[RemoveQObject] = savedRemove;
        instance = nullptr;
    }

    // The objects of class T made so far that still exist.
    template <class T> QSet<QObject *> alive() const
    {
        // The type is asked here and not when the object is recorded: Qt calls the hook from
        // QObject's own constructor, when the derived class does not exist yet and qobject_cast
        // could not recognise it. The lock is held through the casts, so the removal hook waits
        // and no listed object finishes its destruction meanwhile.
        QMutexLocker locker(&mutex);
        QSet<QObject *> result;
        for (QObject *object : live) {
            if (qobject_cast<T *>(object))
                result.insert(object);
        }
        return result;
    }
    // The pointer serves as a key and is not followed, so it may point to a destroyed object. An
    // object that was not recorded by this watch gives false.
    bool isGone(QObject *object) const
    {
        QMutexLocker locker(&mutex);
        return gone.contains(object);
    }

private:
    // Positions in the hook table; the entries before them hold the table's version, its size and
    // Qt's version.
    enum { AddQObject = 3, RemoveQObject = 4 };

    static void added(QObject *object)
    {
        // objects of worker threads may be half made; the GUI thread's are whole once a
        // click returns
        if (!instance || QThread::currentThread() != qApp->thread())
            return;
        // Called from inside the QObject constructor, so the pointer is stored without asking the
        // object anything.
        QMutexLocker locker(&instance->mutex);
        instance->live.insert(object);
        // The allocator may hand out the address of a destroyed object again; the address then
        // stands for the new, living one.
        instance->gone.remove(object);
    }
    static void removed(QObject *object)
    {
        if (!instance)
            return;
        // There is no thread test here, unlike in added: an object made on the GUI thread may be
        // destroyed on another. Objects older than the watch are not in live and so do not reach
        // gone.
        QMutexLocker locker(&instance->mutex);
        if (instance->live.remove(object))
            instance->gone.insert(object);
    }

    static ObjectWatch *instance;
    // Guards live and gone, because removed can be called on any thread. It is mutable so that the
    // const queries can lock it.
    mutable QMutex mutex;
    // An address is in live or in gone, not in both: the hooks move it from one to the other.
    QSet<QObject *> live;
    QSet<QObject *> gone;
    quintptr savedAdd = 0;
    quintptr savedRemove = 0;
};

ObjectWatch *ObjectWatch::instance = nullptr;

QLabel *infoLabel(QWidget *dialog)
{
    return dialog->findChild<QLabel *>(QStringLiteral("info"));
}

// Cuts the viewer's entry out of the label's HTML, so escaped markup comes back as entities, not
// as the characters a user sees. The result is a null string when the entry is absent.
QString shownViewer(QWidget *dialog)
{
    const QString text = infoLabel(dialog)->text();
    const int start = text.indexOf(QLatin1String("Selvarine Viewer: "));
    if (start < 0)
        return QString();
    const int end = text.indexOf(QLatin1String("<br>"), start);
    // 18 is the length of the searched text with its trailing space. For an entry ending in 7.0.3,
    // the <br> lies 23 characters after start, and 23 - 18 = 5 characters are taken.
    return text.mid(start + 18, end - start - 18);
}

} // namespace

// Qt Test calls init and cleanup around each data row, so the fakes, the log and the dialogs below
// belong to one row and nothing is carried over to the next.
class TestClientAboutDialog : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void form();
    void viewerLine_data();
    void viewerLine();
    void searchDots();
    void sizeStaysFixed();
    void languageSwitch();
    void themeSwitch();
    void techInfoClickedTwice();
    void closeDuringSearch();
    void screenshots_data();
    void screenshots();

private:
    // The viewer answers "--version" with `output`, after `sleepMs`.
    bool installViewer(const QByteArray &output, int sleepMs = 0);
    // Until the search has ended and its thread is gone.
    bool waitForSearch(int timeoutMs = 15000);
    ClientAboutDialog *openDialog();

    std::unique_ptr<FakeViewers> viewers;
    std::unique_ptr<LogCapture> log;
    // Guarded pointers, because a dialog that was closed has deleted itself; its entry stays in
    // the list as null.
    QList<QPointer<ClientAboutDialog>> dialogs;
};

void TestClientAboutDialog::initTestCase()
{
    QCOMPARE(QGuiApplication::platformName(), QStringLiteral("xcb"));
    QCoreApplication::setApplicationName(QStringLiteral("Selvarine Client"));
    QCoreApplication::setApplicationVersion(QStringLiteral(SLVN_CLIENT_VERSION));
    // the finder would take one of these before the fake viewer on PATH
    for (const QString &folder :
         {QCoreApplication::applicationDirPath() + '/', ExecutableFinder::viewerFolder()}) {
        QVERIFY2(!QFileInfo::exists(folder + ViewerName),
                 qPrintable(folder + ViewerName + " would be found first"));
    }
    Localization *localization = Localization::getInstance();
    localization->init();
    localization->registerInfo({"en", "English", ":/translations/client-qt_en.qm"});
    localization->registerInfo({"ru", QStringLiteral("Русский"), ":/translations/client-qt_ru.qm"});
}

// The tests compare exact numbers of program runs and log lines, which works because both
// recorders start empty for each row. Language and theme are process-wide and are set back here
// after the tests that switch them.
void TestClientAboutDialog::init()
{
    viewers.reset(new FakeViewers());
    QVERIFY2(viewers->isValid(), qPrintable(viewers->errorString()));
    log.reset(new LogCapture());
    QVERIFY(log->isValid());
    QVERIFY(Localization::getInstance()->load("en"));
    Styles::getInstance()->setCurrentStyle(QStringLiteral("light"), true);
}

// The order matters: the dialogs go first, then the worker threads are stopped, and only then the
// log and the fake program are taken away, which a running search may still be using.
void TestClientAboutDialog::cleanup()
{
    // Deleting a null pointer does nothing, so dialogs that have already deleted themselves need
    // no test.
    for (const QPointer<ClientAboutDialog> &dialog : qAsConst(dialogs))
        delete dialog.data();
    dialogs.clear();
    // a search still asking ends here, as at exit
    WorkerThreads::stopAll();
    log.reset();
    viewers.reset();
}

// Has to come before openDialog, or the search finds no program. False means that the program
// could not be put in place or its behaviour could not be stored.
bool TestClientAboutDialog::installViewer(const QByteArray &output, int sleepMs)
{
    if (viewers->install(ViewerName).isEmpty())
        return false;
    QJsonObject behaviour{{"versionOutput", QString::fromUtf8(output)}};
    if (sleepMs > 0)
        behaviour.insert(QStringLiteral("versionSleepMs"), sleepMs);
    return viewers->configure(ViewerName, behaviour);
}

// Waits in two stages, as the thread can be gone before the GUI thread has handled the result and
// dropped the time line. Both waits run the event loop, which is what lets that result arrive.
// Each has the whole timeout to itself, so a failure can take twice as long as the argument says.
bool TestClientAboutDialog::waitForSearch(int timeoutMs)
{
    return QTest::qWaitFor([] { return WorkerThreads::running().isEmpty(); }, timeoutMs)
           && QTest::qWaitFor(
               [this] {
                   for (const QPointer<ClientAboutDialog> &dialog : qAsConst(dialogs)) {
                       if (dialog && dialog->findChild<QTimeLine *>())
                           return false;
                   }
                   return true;
               },
               timeoutMs);
}

// The dialog is not shown, yet its search is already under way on return. It is recorded at once
// so that cleanup also finds it when a check fails in the middle of a test.
ClientAboutDialog *TestClientAboutDialog::openDialog()
{
    auto *dialog = new ClientAboutDialog;
    dialogs << dialog;
    return dialog;
}

void TestClientAboutDialog::form()
{
    QVERIFY(installViewer("7.0.3\n"));
    ClientAboutDialog *dialog = openDialog();
    QCOMPARE(dialog->objectName(), QStringLiteral("ClientAboutDialog"));
    QCOMPARE(dialog->windowTitle(), QStringLiteral("About Selvarine Client"));
    QVERIFY(dialog->testAttribute(Qt::WA_DeleteOnClose));
    QVERIFY(!dialog->windowFlags().testFlag(Qt::WindowContextHelpButtonHint));
    auto *techInfo = dialog->findChild<QPushButton *>(QStringLiteral("techInfo"));
    auto *close = dialog->findChild<QPushButton *>(QStringLiteral("close"));
    QVERIFY(techInfo && close);
    QCOMPARE(techInfo->text(), QStringLiteral("Technical Info"));
    QCOMPARE(close->text(), QStringLiteral("Close"));
    QVERIFY(close->isDefault());
    QCOMPARE(close->nextInFocusChain(), techInfo);

    auto *logo = dialog->findChild<QLabel *>(QStringLiteral("logoSelvarine"));
    QVERIFY(logo);
    // The template keeps the {Id} placeholder for later theme changes, while the style sheet in
    // force has the id of the current theme filled in.
    QVERIFY(logo->property("StyleSheetTemplate")
                .toString()
                .contains(QLatin1String("image: url(:/theme/{Id}/selvarine_blue.svg);")));
    QVERIFY(logo->styleSheet().contains(QLatin1String("url(:/theme/light/selvarine_blue.svg)")));
    // A style sheet that names a missing image fails silently, so the pictures of both themes are
    // loaded here directly.
    for (const char *theme : {"light", "dark"}) {
        const QString path = QStringLiteral(":/theme/%1/selvarine_blue.svg").arg(theme);
        QVERIFY2(!QPixmap(path).isNull(), qPrintable(path));
    }

    QLabel *info = infoLabel(dialog);
    QVERIFY(info);
    QCOMPARE(info->textFormat(), Qt::RichText);
    QVERIFY(info->openExternalLinks());
    QCOMPARE(info->textInteractionFlags(), Qt::TextSelectableByMouse | Qt::LinksAccessibleByMouse);
    // Until the search ends the text holds the moving dots, which a comparison of the whole text
    // could not match.
    QVERIFY(waitForSearch());
    const QString link = Styles::getInstance()->getCurrentStyle()->getColorHex(Style::Link);
    QCOMPARE(info->text(),
             QString::fromLatin1(InfoStart) + "OS version: "
                 + QSysInfo::prettyProductName().toHtmlEscaped() + "<br>Qt version: " + qVersion()
                 + "<br>Selvarine Viewer: 7.0.3<br><br>Minimum supported server version: 5.0"
                   "<br><br>Site: <a href='https://selvarine.example/'><span style='color:"
                 + link + ";'>https://selvarine.example/</span></a>");
    QCOMPARE(ClientAboutDialog::siteUrl(), QStringLiteral("https://selvarine.example/"));
}

void TestClientAboutDialog::viewerLine_data()
{
    QTest::addColumn<bool>("installed");
    QTest::addColumn<QByteArray>("output");
    QTest::addColumn<QString>("line");
    // Null and empty differ here: null means that no version line is logged at all, empty means
    // that a line with empty brackets is.
    QTest::addColumn<QString>("versionLogged");

    QTest::newRow("found") << true << QByteArray("7.0.3\n") << "7.0.3"
                           << "7.0.3";
    QTest::newRow("first line only") << true << QByteArray("7.0.3\nbuild 42\n") << "7.0.3"
                                     << "7.0.3";
    // The program exists and runs but prints nothing, which the dialog tells apart from a program
    // that is not there.
    QTest::newRow("silent") << true << QByteArray() << "Unknown"
                            << "";
    QTest::newRow("missing") << false << QByteArray() << "Not found" << QString();
    // what the program prints is shown as text: no markup, no link to open
    QTest::newRow("markup") << true << QByteArray("<a href='https://evil.example/'>7</a>\n")
                            << "&lt;a href='https://evil.example/'&gt;7&lt;/a&gt;"
                            << "<a href='https://evil.example/'>7</a>";
}

void TestClientAboutDialog::viewerLine()
{
    QFETCH(bool, installed);
    QFETCH(QByteArray, output);
    QFETCH(QString, line);
    QFETCH(QString, versionLogged);

    if (installed)
        QVERIFY(installViewer(output));
    ClientAboutDialog *dialog = openDialog();
    QVERIFY(waitForSearch());
    QTRY_COMPARE(shownViewer(dialog), line);

    // The path line is expected even when nothing was found, then with nothing between its
    // brackets. Comparing whole lists also proves that there is just one such line.
    const QString path = installed ? viewers->binDir() + '/' + ViewerName : QString();
    QCOMPARE(log->linesContaining("AboutDialog viewer path ["),
             QStringList{"AboutDialog viewer path [" + path + "]"});
    const QStringList versionLines = log->linesContaining("AboutDialog viewer version [");
    if (versionLogged.isNull()) {
        QVERIFY(versionLines.isEmpty());
    } else {
        QCOMPARE(versionLines, QStringList{"AboutDialog viewer version [" + versionLogged + "]"});
    }
    // asked once, with the single argument "--version"
    const QList<FakeViewerRun> runs = viewers->runs(ViewerName);
    QCOMPARE(runs.size(), installed ? 1 : 0);
    if (installed)
        QVERIFY(runs.first().isVersionQuery());
}

// The five-second delay holds the dialog in its searching state while the frames are checked one
// after the other.
void TestClientAboutDialog::searchDots()
{
    QVERIFY(installViewer("7.0.3\n", 5000));
    ClientAboutDialog *dialog = openDialog();
    auto *timeLine = dialog->findChild<QTimeLine *>();
    QVERIFY(timeLine);
    // 800 ms over frames 0 to 4 gives 200 ms a frame, so time 600 falls on frame 3. A loop count
    // of 0 makes QTimeLine repeat without end, until the search stops it.
    QCOMPARE(timeLine->duration(), 800);
    QCOMPARE(timeLine->startFrame(), 0);
    QCOMPARE(timeLine->endFrame(), 4);
    QCOMPARE(timeLine->loopCount(), 0);
    QCOMPARE(timeLine->easingCurve().type(), QEasingCurve::Linear);
    QCOMPARE(timeLine->state(), QTimeLine::Running);
    QVERIFY(viewers->waitForRuns(1, ViewerName));

    // each frame shows as many dots; the animation's own clock is set, not waited out
    QSet<int> frames;
    // Neighbouring times lie on different frames (3, 0, 1, 2, 3, 0), so each step after the first
    // makes the time line announce a new frame and the label follow. The event loop does not run
    // inside the loop, so the time line's own timer cannot move the frame between setting and
    // reading it.
    for (int time : {600, 0, 200, 400, 600, 0}) {
        timeLine->setCurrentTime(time);
        frames.insert(timeLine->currentFrame());
        QCOMPARE(shownViewer(dialog),
                 QStringLiteral("Search") + QString(timeLine->currentFrame(), QLatin1Char('.')));
    }
    // the fourth dot shows only at the very end of each round
    QCOMPARE(frames, (QSet<int>{0, 1, 2, 3}));
    QVERIFY(QTest::qWaitFor([&] { return shownViewer(dialog) == QLatin1String("7.0.3"); }, 15000));
    QTRY_VERIFY(!dialog->findChild<QTimeLine *>());
}

void TestClientAboutDialog::sizeStaysFixed()
{
    // 306 characters without a space, far more than a line of the dialog is meant to hold, to show
    // that a long answer does not stretch it.
    const QByteArray longVersion = "7.0.3-" + QByteArray(300, 'x');
    QVERIFY(installViewer(longVersion + '\n'));
    ClientAboutDialog *dialog = openDialog();
    const QSize size = dialog->size();
    QCOMPARE(dialog->minimumSize(), size);
    QCOMPARE(dialog->maximumSize(), size);
    QVERIFY(waitForSearch());
    QTRY_COMPARE(shownViewer(dialog), QString::fromLatin1(longVersion));
    QCOMPARE(dialog->size(), size);
    // The translated texts differ in length, which is the second thing that could resize the
    // dialog; showing it is the third.
    QVERIFY(Localization::getInstance()->load("ru"));
    QCOMPARE(dialog->size(), size);
    dialog->show();
    QVERIFY(QTest::qWaitForWindowExposed(dialog));
    QCOMPARE(dialog->size(), size);
}

void TestClientAboutDialog::languageSwitch()
{
    // No viewer is installed, so the entry is a translatable message and not a version number.
    ClientAboutDialog *dialog = openDialog();
    QVERIFY(waitForSearch());
    QTRY_COMPARE(shownViewer(dialog), QStringLiteral("Not found"));

    QVERIFY(Localization::getInstance()->load("ru"));
    QCOMPARE(dialog->windowTitle(), QStringLiteral("О программе Selvarine Client"));
    QCOMPARE(dialog->findChild<QPushButton *>("techInfo")->text(),
             QStringLiteral("Техническая информация"));
    QCOMPARE(dialog->findChild<QPushButton *>("close")->text(), QStringLiteral("Закрыть"));
    // Read without waiting: the finished search is worded anew within load, and no new search
    // brings the dots back.
    QCOMPARE(shownViewer(dialog), QStringLiteral("Не найден"));
    QVERIFY(infoLabel(dialog)->text().startsWith(
        QStringLiteral("Название: Selvarine Client<br>Версия: 7.0.2.26257<br>")));
    QVERIFY(infoLabel(dialog)->text().contains(QStringLiteral("Сайт: <a href=")));

    QVERIFY(Localization::getInstance()->load("en"));
    QCOMPARE(shownViewer(dialog), QStringLiteral("Not found"));
}

void TestClientAboutDialog::themeSwitch()
{
    ClientAboutDialog *dialog = openDialog();
    auto *logo = dialog->findChild<QLabel *>(QStringLiteral("logoSelvarine"));
    // init leaves the light theme on, so going to dark and back makes both steps a real change.
    // The viewer entry is not looked at, hence no wait for the search.
    for (const QString &theme : {QStringLiteral("dark"), QStringLiteral("light")}) {
        Styles::getInstance()->setCurrentStyle(theme, true);
        Style *style = Styles::getInstance()->getCurrentStyle();
        QCOMPARE(style->getId(), theme);
        QVERIFY2(logo->styleSheet().contains(
                     QStringLiteral("url(:/theme/%1/selvarine_blue.svg)").arg(theme)),
                 qPrintable(logo->styleSheet()));
        QVERIFY(infoLabel(dialog)->text().contains(
            QStringLiteral("<span style='color:%1;'>").arg(style->getColorHex(Style::Link))));
    }
}

void TestClientAboutDialog::techInfoClickedTwice()
{
    ClientAboutDialog *dialog = openDialog();
    auto *techInfo = dialog->findChild<QPushButton *>(QStringLiteral("techInfo"));
    // Created after the dialog, so that it records what the clicks make and not the dialog's own
    // parts.
    ObjectWatch watch;
    QSet<QObject *> tasks;

    techInfo->click();
    // Collected by adding to the set, so a task that has already ended by the second look is still
    // counted.
    tasks += watch.alive<TaskTechInfo>();
    QCOMPARE(tasks.size(), 1);
    bool secondClicked = false;
    // The second click comes from the event loop. The lambda refers to local variables, which is
    // why the test waits for secondClicked before it goes on.
    QTimer::singleShot(50, techInfo, [&] {
        techInfo->click();
        tasks += watch.alive<TaskTechInfo>();
        secondClicked = true;
    });
    QTRY_VERIFY(secondClicked);
    QCOMPARE(tasks.size(), 2);

    // each collects into a folder of its own and asks for a comment; closed, each ends
    QList<QPointer<TechInfoDialog>> comments;
    // The assignment sits inside the polled expression, so the list is fetched afresh on every try
    // and comments ends up holding the two dialogs of the successful one.
    QTRY_COMPARE_WITH_TIMEOUT((comments = techInfoDialogs()).size(), 2, 30000);
    QStringList folders = log->linesContaining(QStringLiteral(": PATH: "));
    QCOMPARE(folders.size(), 2);
    QVERIFY(folders.first().section(QStringLiteral("PATH: "), 1)
            != folders.last().section(QStringLiteral("PATH: "), 1));
    for (const QPointer<TechInfoDialog> &comment : comments)
        comment->close();

    // each one ran and deleted itself once it had finished
    QTRY_VERIFY(watch.isGone(*tasks.cbegin()) && watch.isGone(*std::next(tasks.cbegin())));
    const QStringList started = log->linesContaining(QStringLiteral(": TASK STARTING"));
    const QStringList finished = log->linesContaining(QStringLiteral(": TASK FINISHED"));
    QStringList startedIds;
    // A line beginning "TaskTechInfo(5):" is cut to "TaskTechInfo(5", without the bracket;
    // starting lines of other tasks are passed over.
    for (const QString &line : started) {
        if (line.startsWith(QLatin1String("TaskTechInfo(")))
            startedIds << line.section(QLatin1Char(')'), 0, 0);
    }
    QCOMPARE(startedIds.size(), 2);
    QVERIFY(startedIds.first() != startedIds.last());
    // The closing bracket is put back for the search, or the id "TaskTechInfo(1" would also match
    // the lines of "TaskTechInfo(12)".
    for (const QString &id : startedIds)
        QCOMPARE(finished.filter(id + QLatin1Char(')')).size(), 1);
    QVERIFY(dialog);
}

void TestClientAboutDialog::closeDuringSearch()
{
    QVERIFY(installViewer("7.0.3\n", 2000));
    ClientAboutDialog *dialog = openDialog();
    QPointer<QTimeLine> timeLine = dialog->findChild<QTimeLine *>();
    // Makes sure the program has been started, so that the close below falls in the middle of the
    // search and not before it.
    QVERIFY(viewers->waitForRuns(1, ViewerName));
    QVERIFY(!WorkerThreads::running().isEmpty());

    dialog->findChild<QPushButton *>(QStringLiteral("close"))->click();
    QTRY_VERIFY(!dialogs.first());
    // The time line is a child of the dialog and has to go with it, or it would go on animating a
    // label that no longer exists.
    QVERIFY(!timeLine);
    // the search runs to its end and frees itself, without its dialog
    QVERIFY(QTest::qWaitFor([] { return WorkerThreads::running().isEmpty(); }, 15000));
    // Lets the queued results and deferred deletions take place now, while the test can still
    // notice a late call into the closed dialog.
    QTest::qWait(0);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCOMPARE(log->linesContaining("AboutDialog viewer version [7.0.3]").size(), 1);
}

void TestClientAboutDialog::screenshots_data()
{
    QTest::addColumn<QString>("theme");
    QTest::addColumn<QString>("state");

    for (const char *theme : {"light", "dark"}) {
        // Two themes and three states make six rows, with names such as "light, searching".
        for (const char *state : {"searching", "version", "notfound"})
            QTest::addRow("%s, %s", theme, state) << theme << state;
    }
}

void TestClientAboutDialog::screenshots()
{
    QFETCH(QString, theme);
    QFETCH(QString, state);

    // For "notfound" nothing is installed. The three seconds of "searching" leave time to take the
    // picture before the version arrives.
    if (state == QLatin1String("searching"))
        QVERIFY(installViewer("7.0.3\n", 3000));
    else if (state == QLatin1String("version"))
        QVERIFY(installViewer("7.0.3\n"));
    Styles::getInstance()->setCurrentStyle(theme, true);
    ClientAboutDialog *dialog = openDialog();
    if (state == QLatin1String("searching")) {
        auto *timeLine = dialog->findChild<QTimeLine *>();
        QVERIFY(timeLine);
        // 500 of 800 ms is 2.5 frames in, which counts as frame 2, so the search text has two dots
        // at this point.
        timeLine->setCurrentTime(500);
        QVERIFY(shownViewer(dialog).startsWith(QLatin1String("Search")));
    } else {
        QVERIFY(waitForSearch());
        QTRY_COMPARE(shownViewer(dialog), state == QLatin1String("version")
                                              ? QStringLiteral("7.0.3")
                                              : QStringLiteral("Not found"));
    }
    QString error;
    const QImage image =
        Screenshot::take(dialog, QStringLiteral("clientaboutdialog-") + state, theme, &error);
    QVERIFY2(!image.isNull(), qPrintable(error));
    QCOMPARE(image.size(), dialog->size());
}

SLVN_XVFB_TEST_MAIN(TestClientAboutDialog)
#include "tst_clientaboutdialog.moc"
