/*
 * Checks how a process-wide Localization keeps its list of languages, switches between them and
 * picks one from the system locale. Its one instance serves the whole run, so the list is put back
 * in order before each test while the language loaded last stays. A switch is judged by two texts,
 * one from the client's own context and one from Qt's, and by the default QLocale and the signals.
 * The system locale cases start this same program again as a child, which skips the common set-up
 * and makes its own.
 */
#include "localization.h"
#include "translatabletext.h"

#include <QThread>
#include <QtTest>

#include <memory>

namespace {

// Present only in the environment that systemLocaleFallback() gives its child process; isChild()
// asks whether it is set and ignores the value.
const char childVariable[] = "SLVN_LOCALIZATION_CHILD";

const Localization::Info english{QStringLiteral("en"), QStringLiteral("English"),
                                 QStringLiteral(":/translations/client-qt_en.qm")};
const Localization::Info russian{QStringLiteral("ru"), QStringLiteral("Русский"),
                                 QStringLiteral(":/translations/client-qt_ru.qm")};

QStringList names(const QList<Localization::Info> &infos)
{
    QStringList result;
    for (const Localization::Info &info : infos)
        result << info.name;
    return result;
}

// Follows the client's own translation file, while qtCancel() follows Qt's. Comparing both shows
// that neither translator was left behind; without a translation each gives the source text
// "Cancel".
QString ourCancel()
{
    return TranslatableText("StandardButtonsRetranslator", "Cancel").tr();
}

QString qtCancel()
{
    return QCoreApplication::translate("QPlatformTheme", "Cancel");
}

// Sees application events after Localization's filter, which was installed later.
class EventProbe : public QObject
{
public:
    // Grows over the whole run, so a test compares it with a value taken just before it sends an
    // event.
    int languageChanges = 0;

    // Returning false lets the event go on; true would keep it from the application object.
    bool eventFilter(QObject *object, QEvent *event) override
    {
        if (object == QCoreApplication::instance() && event->type() == QEvent::LanguageChange)
            ++languageChanges;
        return false;
    }
};

} // namespace

class TestLocalization : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanupTestCase();
    void registry();
    void reRegisterMovesToEnd();
    void loadSwitchesTranslations();
    void loadUnknownChangesNothing();
    void missingTranslationFileStillSwitches();
    void switchWhileAnotherThreadTranslates();
    void applicationEventsBecomeSignals();
    void initTwiceActsOnce();
    void systemLocaleFallback_data();
    void systemLocaleFallback();

private:
    bool isChild() const { return qEnvironmentVariableIsSet(childVariable); }

    EventProbe m_probe;
    // Languages that init() must register again behind "en" and "ru". Once
    // missingTranslationFileStillSwitches() has run, it holds "xx" until the end.
    QList<Localization::Info> m_extra;
};

void TestLocalization::initTestCase()
{
    // A child must begin with nothing registered, or the row "nothing registered" would find "en".
    if (isChild())
        return;
    // Qt asks the filter installed last first, so the probe has to be installed before
    // Localization's init() to count what that filter let through.
    QCoreApplication::instance()->installEventFilter(&m_probe);
    Localization::getInstance()->init();
}

void TestLocalization::init()
{
    if (isChild())
        return;
    // The registry is process-wide; put it back to "en" first, "ru" second, then the extras.
    Localization *localization = Localization::getInstance();
    // Registering a known name moves it to the end, so these calls rebuild the order from whatever
    // a test left: {ru, en, xx} becomes {ru, xx, en}, then {xx, en, ru}, then {en, ru, xx}.
    localization->registerInfo(english);
    localization->registerInfo(russian);
    for (const Localization::Info &info : qAsConst(m_extra))
        localization->registerInfo(info);
}

void TestLocalization::cleanupTestCase()
{
    QCoreApplication::instance()->removeEventFilter(&m_probe);
}

void TestLocalization::registry()
{
    Localization *localization = Localization::getInstance();
    QVERIFY(localization == Localization::getInstance());
    // Holds because this test runs before the one that adds "xx" for the rest of the run.
    QCOMPARE(names(localization->getLocalizations()), QStringList({"en", "ru"}));
    QCOMPARE(localization->getLocalizations().at(1).displayName, QStringLiteral("Русский"));
    QCOMPARE(localization->getLocalizations().at(1).qmPath, russian.qmPath);
    QVERIFY(localization->hasLocalization("ru"));
    // Names match exactly here; cutting a system name such as "pt_BR" down to "pt" is left to
    // loadSystemLocale().
    QVERIFY(!localization->hasLocalization("RU"));
    QVERIFY(!localization->hasLocalization("ru_RU"));
    QVERIFY(!localization->hasLocalization(QString()));
}

void TestLocalization::reRegisterMovesToEnd()
{
    Localization *localization = Localization::getInstance();
    // The new entry replaces the old one instead of standing beside it, so {en, ru} becomes {ru,
    // en}.
    localization->registerInfo({"en", "British English", english.qmPath});

    const QList<Localization::Info> infos = localization->getLocalizations();
    QCOMPARE(names(infos), QStringList({"ru", "en"}));
    QCOMPARE(infos.last().displayName, QStringLiteral("British English"));
}

void TestLocalization::loadSwitchesTranslations()
{
    Localization *localization = Localization::getInstance();
    QSignalSpy loaded(localization, &Localization::translatorsLoaded);

    QVERIFY(localization->load("ru"));
    // The count is read without running the event loop, so the signal must be emitted before
    // load() returns.
    QCOMPARE(loaded.count(), 1);
    QCOMPARE(localization->getLoadedLocalization(), QStringLiteral("ru"));
    // QLocale completes a bare language with its default territory, hence "ru_RU" after loading
    // "ru".
    QCOMPARE(QLocale().name(), QStringLiteral("ru_RU"));
    QCOMPARE(ourCancel(), QStringLiteral("Отмена"));
    QCOMPARE(TranslatableText("StandardButtonsRetranslator", "OK").tr(), QStringLiteral("ОК"));
    QCOMPARE(qtCancel(), QStringLiteral("Отмена"));

    QVERIFY(localization->load("en"));
    QCOMPARE(loaded.count(), 2);
    QCOMPARE(localization->getLoadedLocalization(), QStringLiteral("en"));
    QCOMPARE(QLocale().language(), QLocale::English);
    QCOMPARE(ourCancel(), QStringLiteral("Cancel"));
    QCOMPARE(TranslatableText("StandardButtonsRetranslator", "OK").tr(), QStringLiteral("OK"));
    QCOMPARE(qtCancel(), QStringLiteral("Cancel"));
}

void TestLocalization::loadUnknownChangesNothing()
{
    Localization *localization = Localization::getInstance();
    QVERIFY(localization->load("ru"));
    // Delivers any language change still queued by load("ru"), which the spies below would
    // otherwise count against the failed loads.
    QCoreApplication::processEvents();

    QSignalSpy loaded(localization, &Localization::translatorsLoaded);
    QSignalSpy language(localization, &Localization::languageChanged);
    QVERIFY(!localization->load("de"));
    QVERIFY(!localization->load("RU"));
    // Gives a change posted by a failed load the chance to arrive, so that a count of zero means
    // something.
    QCoreApplication::processEvents();

    QCOMPARE(loaded.count(), 0);
    QCOMPARE(language.count(), 0);
    QCOMPARE(localization->getLoadedLocalization(), QStringLiteral("ru"));
    QCOMPARE(QLocale().name(), QStringLiteral("ru_RU"));
    QCOMPARE(ourCancel(), QStringLiteral("Отмена"));
}

void TestLocalization::missingTranslationFileStillSwitches()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // The folder is new and empty, so the file cannot be opened. load() still returns true,
    // because the name is registered.
    const Localization::Info missing{"xx", "Nowhere", dir.filePath("client-qt_xx.qm")};
    m_extra << missing;
    Localization *localization = Localization::getInstance();
    localization->registerInfo(missing);

    QVERIFY(localization->load("ru"));
    QCOMPARE(ourCancel(), QStringLiteral("Отмена"));

    // The Russian texts must go: neither translator may keep the previous language.
    QSignalSpy loaded(localization, &Localization::translatorsLoaded);
    QVERIFY(localization->load("xx"));
    QCOMPARE(loaded.count(), 1);
    QCOMPARE(localization->getLoadedLocalization(), QStringLiteral("xx"));
    QCOMPARE(ourCancel(), QStringLiteral("Cancel"));
    QCOMPARE(qtCancel(), QStringLiteral("Cancel"));
}

// Threads translate too (the network's error texts on an exchange's thread): a switch of language
// must never take a translator's texts away under them.
void TestLocalization::switchWhileAnotherThreadTranslates()
{
    Localization *localization = Localization::getInstance();
    QAtomicInt stop;
    QAtomicInt translated;
    QAtomicInt wrong;
    std::unique_ptr<QThread> reader(QThread::create([&] {
        while (!stop.loadAcquire()) {
            const QString text = qtCancel();
            if (text != QStringLiteral("Cancel") && text != QStringLiteral("Отмена"))
                wrong.ref();
            translated.ref();
        }
    }));
    // A failing check returns from the function at once. This guard is declared after the thread
    // and the atomics, so it is destroyed before them and stops and joins the reader while they
    // still exist.
    const auto endReader = qScopeGuard([&] {
        stop.storeRelease(1);
        reader->wait();
    });
    reader->start();
    // Without this wait all the switches could be over before the reader's first lookup.
    QTRY_VERIFY(translated.loadAcquire() > 0);
    const int before = translated.loadAcquire();
    // Even numbers load "ru" and odd ones "en", so the last, 99, leaves "en" for the checks at the
    // end.
    for (int i = 0; i < 100; ++i)
        QVERIFY(localization->load(i % 2 ? QStringLiteral("en") : QStringLiteral("ru")));
    // the reader translated while the languages switched
    QVERIFY(translated.loadAcquire() > before);
    stop.storeRelease(1);
    QVERIFY(reader->wait(10000));
    QCOMPARE(wrong.loadAcquire(), 0);
    QCOMPARE(localization->getLoadedLocalization(), QStringLiteral("en"));
    QCOMPARE(qtCancel(), QStringLiteral("Cancel"));
}

void TestLocalization::applicationEventsBecomeSignals()
{
    Localization *localization = Localization::getInstance();
    QSignalSpy locale(localization, &Localization::localeChanged);
    QSignalSpy language(localization, &Localization::languageChanged);
    QObject other;

    QEvent localeChange(QEvent::LocaleChange);
    // sendEvent() delivers at once, so the counts can be read right after it.
    QCoreApplication::sendEvent(QCoreApplication::instance(), &localeChange);
    QCOMPARE(locale.count(), 1);
    QCOMPARE(language.count(), 0);

    const int probed = m_probe.languageChanges;
    QEvent languageChange(QEvent::LanguageChange);
    QCoreApplication::sendEvent(QCoreApplication::instance(), &languageChange);
    QCOMPARE(language.count(), 1);
    QCOMPARE(m_probe.languageChanges, probed + 1);

    // Only the application object's events count.
    QCoreApplication::sendEvent(&other, &languageChange);
    QCoreApplication::sendEvent(&other, &localeChange);
    QCOMPARE(language.count(), 1);
    QCOMPARE(locale.count(), 1);

    // A switch of translators reaches the application as a language change.
    QVERIFY(localization->load("ru"));
    // The change may arrive through the event queue, hence the waiting check. The count already
    // stands at 1 from the event sent above.
    QTRY_VERIFY(language.count() > 1);
}

void TestLocalization::initTwiceActsOnce()
{
    Localization *localization = Localization::getInstance();
    // initTestCase() has called init() before, so these are repeats; a signal connected again
    // would make the count below 2.
    localization->init();
    localization->init();

    QSignalSpy language(localization, &Localization::languageChanged);
    QEvent languageChange(QEvent::LanguageChange);
    QCoreApplication::sendEvent(QCoreApplication::instance(), &languageChange);
    QCOMPARE(language.count(), 1);

    QVERIFY(localization->load("ru"));
    QCOMPARE(ourCancel(), QStringLiteral("Отмена"));
}

// "environment" is put into the child's locale variables, and "systemName" is what Qt must read
// from them, so a row cannot pass on the wrong locale. An empty "expected" means that
// loadSystemLocale() returns false.
void TestLocalization::systemLocaleFallback_data()
{
    QTest::addColumn<QString>("environment");
    QTest::addColumn<QString>("systemName");
    QTest::addColumn<QStringList>("registered");
    QTest::addColumn<QString>("expected");

    QTest::newRow("language of the territory") << "ru_RU.UTF-8"
                                               << "ru_RU" << QStringList{"en", "ru"} << "ru";
    QTest::newRow("unknown language takes the first") << "de_DE.UTF-8"
                                                      << "de_DE" << QStringList{"en", "ru"} << "en";
    QTest::newRow("first is the registration order") << "de_DE.UTF-8"
                                                     << "de_DE" << QStringList{"ru", "en"} << "ru";
    QTest::newRow("exact name wins") << "pt_BR.UTF-8"
                                     << "pt_BR" << QStringList{"en", "pt", "pt_BR"} << "pt_BR";
    // "pt_BR" is not registered, so "pt" is taken, ahead of "en" although that was registered
    // first.
    QTest::newRow("cut at the territory") << "pt_BR.UTF-8"
                                          << "pt_BR" << QStringList{"en", "pt"} << "pt";
    QTest::newRow("C locale") << "C"
                              << "C" << QStringList{"ru", "en"} << "ru";
    QTest::newRow("nothing registered") << "ru_RU.UTF-8"
                                        << "ru_RU" << QStringList{} << QString();
}

void TestLocalization::systemLocaleFallback()
{
    QFETCH(QString, environment);
    QFETCH(QString, systemName);
    QFETCH(QStringList, registered);
    QFETCH(QString, expected);

    if (!isChild()) {
        // The system locale is read once per process, so every case runs in a fresh one.
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // LC_ALL overrides the other locale variables; LANGUAGE is removed so that the user's own
        // list of languages plays no part.
        env.remove("LANGUAGE");
        env.insert("LC_ALL", environment);
        env.insert("LANG", environment);
        env.insert(childVariable, "1");
        QProcess child;
        child.setProcessEnvironment(env);
        child.setProcessChannelMode(QProcess::MergedChannels);
        // The argument makes the child run this one data row only.
        child.start(QCoreApplication::applicationFilePath(),
                    {QStringLiteral("systemLocaleFallback:%1").arg(QTest::currentDataTag())});
        QVERIFY(child.waitForFinished(60000));
        const QByteArray output = child.readAll();
        QVERIFY2(child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0,
                 output.constData());
        // An exit code of zero is not enough: this line shows that the row really ran in the
        // child.
        QVERIFY2(output.contains("PASS   : TestLocalization::systemLocaleFallback("),
                 output.constData());
        return;
    }

    // From here on only the child runs, and its result reaches the parent through its exit code
    // and output.
    QCOMPARE(QLocale::system().name(), systemName);
    Localization *localization = Localization::getInstance();
    localization->init();
    for (const QString &name : registered)
        localization->registerInfo(
            {name, name, QStringLiteral(":/translations/client-qt_%1.qm").arg(name)});
    QSignalSpy loaded(localization, &Localization::translatorsLoaded);

    QCOMPARE(localization->loadSystemLocale(), !expected.isEmpty());
    QCOMPARE(localization->getLoadedLocalization(), expected);
    QCOMPARE(loaded.count(), expected.isEmpty() ? 0 : 1);
    if (expected == QLatin1String("ru"))
        QCOMPARE(ourCancel(), QStringLiteral("Отмена"));
}

QTEST_GUILESS_MAIN(TestLocalization)
#include "tst_localization.moc"
