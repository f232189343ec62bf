/*
 * Tests the theme registry, the mix-in that restyles widgets when the theme changes, and the hints
 * of a proxy style. Most tests go through the one shared Styles instance, so init() puts the light
 * theme back before each of them. The helper window and controller write to a journal owned by the
 * test, which turns the order of restyling into a list that can be compared. The English names are
 * loaded once at the start, because expected names and log lines contain them.
 */
#include "localization.h"
#include "logcapture.h"
#include "proxystyle.h"
#include "style.h"
#include "styleinterface.h"
#include "styles.h"

#include <QtTest>
#include <QtWidgets>

#include <algorithm>
#include <memory>

namespace {

// A window that restyles through the mix-in and notes each time it did, in a shared journal.
class JournalWindow : public QWidget, public StyleInterface
{
public:
    // StyleInterface is constructed while name, journal and label are still unset, and a virtual
    // call from its constructor would not reach the updateStyle() below. A new window is therefore
    // expected to stay unstyled until someone calls updateStyle() or the style changes.
    JournalWindow(const QString &name, QStringList *journal, QWidget *parent = nullptr)
        : QWidget(parent)
        , StyleInterface(this)
        , name(name)
        , journal(journal)
    {
        label = new QLabel(this);
    }

    // The name is added after the base has returned, so an entry means that the restyling of this
    // window is done.
    void updateStyle() override
    {
        StyleInterface::updateStyle();
        journal->append(name);
    }

    QString name;
    // Not owned. The tests declare the list before the window, so it is destroyed after it.
    QStringList *journal;
    QLabel *label;
};

// A controller mix-in on widgets it does not own, made after the window's own mix-in.
class LabelController : public StyleInterface
{
public:
    // The label stays owned by its parent or by the test. Null is accepted too, as
    // mixInOfDeletedWidget() passes it.
    LabelController(QLabel *label, QStringList *journal)
        : StyleInterface(label)
        , label(label)
        , journal(journal)
    {
    }

    void updateStyle() override
    {
        // The base goes first, so the sheet set below is the last one written in this update. The
        // placeholder is filled from the current style: in the dark one {C_Link} becomes
        // #ff00aaff.
        StyleInterface::updateStyle();
        if (label)
            label->setStyleSheet(
                currentStyle()->fill(QStringLiteral("QLabel { color: {C_Link}; }")));
        // Written even without a label, so a test can see that the call arrived after the widget
        // was deleted.
        journal->append(QStringLiteral("controller"));
    }

    // Turns null when the label is destroyed, which is what the check in updateStyle() relies on.
    QPointer<QLabel> label;
    QStringList *journal;
};

// The first value is the id that load() is called with. The path starts with :/ and so refers to
// the Qt resources linked into the test.
const Localization::Info English{QStringLiteral("en"), QStringLiteral("English"),
                                 QStringLiteral(":/translations/client-qt_en.qm")};
const Localization::Info Russian{QStringLiteral("ru"), QStringLiteral("Русский"),
                                 QStringLiteral(":/translations/client-qt_ru.qm")};

// Keeps the order of the list, so a comparison checks the order of the styles as well as their
// ids.
QStringList ids(const QList<Style *> &styles)
{
    QStringList result;
    for (const Style *style : styles)
        result << style->getId();
    return result;
}

} // namespace

// Qt Test calls initTestCase() once, then init() before each test function and before each row of
// a data-driven one. A slot ending in _data fills the table for the slot of the same name.
class TestStyles : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void registry();
    void findStyle_data();
    void findStyle();
    void setCurrentStyle_data();
    void setCurrentStyle();
    void changeLineInCurrentLanguage();
    void ownInstanceStartsLight();
    void mixInWaitsForItsOwner();
    void mixInsRestyleInCreationOrder();
    void mixInOfDeletedWidget();
    void ownTemplatesAfterClassSheets();
    void proxyStyle_data();
    void proxyStyle();
};

void TestStyles::initTestCase()
{
    Localization *localization = Localization::getInstance();
    localization->init();
    // Both languages are registered up front, since changeLineInCurrentLanguage() switches to
    // Russian and back.
    localization->registerInfo(English);
    localization->registerInfo(Russian);
    QVERIFY(localization->load(QStringLiteral("en")));
}

// False asks for no fallback. If light cannot be restored, the failed comparison keeps the test
// itself from running on a wrong starting style.
void TestStyles::init()
{
    Styles::getInstance()->setCurrentStyle(QStringLiteral("light"), false);
    QCOMPARE(Styles::getInstance()->getCurrentStyle()->getId(), QStringLiteral("light"));
}

void TestStyles::registry()
{
    Styles *styles = Styles::getInstance();
    QCOMPARE(ids(styles->getStyles()), QStringList({"light", "dark"}));
    // The order matters here: the default is expected to be the first entry, so a style put in
    // front of light would change the fallback.
    QCOMPARE(styles->getDefaultStyle(), styles->getStyles().first());
    QCOMPARE(styles->getStyles().at(0)->getName(), QStringLiteral("Light"));
    QCOMPARE(styles->getStyles().at(1)->getName(), QStringLiteral("Dark"));
    QCOMPARE(Styles::getInstance(), styles);
}

void TestStyles::findStyle_data()
{
    QTest::addColumn<QString>("id");
    QTest::addColumn<QString>("expected");
    QTest::newRow("light") << "light"
                           << "light";
    QTest::newRow("dark") << "dark"
                          << "dark";
    // Ids have to match exactly: case, display name and a trailing blank each make the lookup
    // fail.
    QTest::newRow("case differs") << "Dark"
                                  << "";
    QTest::newRow("display name") << "Light"
                                  << "";
    QTest::newRow("trailing blank") << "dark "
                                    << "";
    QTest::newRow("empty") << ""
                           << "";
    QTest::newRow("null") << QString() << "";
}

void TestStyles::findStyle()
{
    QFETCH(QString, id);
    QFETCH(QString, expected);
    Style *style = Styles::getInstance()->findStyle(id);
    // A style that is not found is null and becomes a null string. QString treats null and empty
    // as equal, so "" in the table stands for "not found".
    QCOMPARE(style ? style->getId() : QString(), expected);
}

void TestStyles::setCurrentStyle_data()
{
    QTest::addColumn<QString>("from");
    QTest::addColumn<QString>("id");
    QTest::addColumn<bool>("useDefault");
    QTest::addColumn<QString>("expected");
    // the warning line, empty when nothing is to change
    QTest::addColumn<QString>("logLine");

    QTest::newRow("light to dark") << "light"
                                   << "dark" << false << "dark"
                                   << "Changed Style from 'Light'[light] to 'Dark'[dark]";
    QTest::newRow("dark to light") << "dark"
                                   << "light" << true << "light"
                                   << "Changed Style from 'Dark'[dark] to 'Light'[light]";
    QTest::newRow("dark again") << "dark"
                                << "dark" << true << "dark"
                                << "";
    // Without the fallback an unknown id leaves the current style alone, even though that is not
    // the default.
    QTest::newRow("unknown, no fallback") << "dark"
                                          << "sepia" << false << "dark"
                                          << "";
    QTest::newRow("unknown, fallback to light")
        << "dark"
        << "sepia" << true << "light"
        << "Changed Style from 'Dark'[dark] to 'Light'[light]";
    // The empty id falls back to light, which is already current, so neither a signal nor a log
    // line is expected.
    QTest::newRow("empty stored theme at start-up") << "light"
                                                    << "" << true << "light"
                                                    << "";
}

void TestStyles::setCurrentStyle()
{
    QFETCH(QString, from);
    QFETCH(QString, id);
    QFETCH(bool, useDefault);
    QFETCH(QString, expected);
    QFETCH(QString, logLine);

    Styles *styles = Styles::getInstance();
    styles->setCurrentStyle(from, false);
    QCOMPARE(styles->getCurrentStyle()->getId(), from);

    // The capture and the spy start only after the step to the starting style. In the row "dark to
    // light", init() leaves light, the step above changes it to dark, and that change must not be
    // counted.
    LogCapture log;
    QVERIFY(log.isValid());
    QSignalSpy changed(styles, &Styles::styleChanged);
    styles->setCurrentStyle(id, useDefault);
    QCOMPARE(styles->getCurrentStyle()->getId(), expected);
    QCOMPARE(changed.count(), logLine.isEmpty() ? 0 : 1);
    const QStringList lines = log.linesContaining(QStringLiteral("Changed Style"));
    QCOMPARE(lines.size(), logLine.isEmpty() ? 0 : 1);
    if (!logLine.isEmpty()) {
        // Only the end is compared, so anything the log puts in front of the message does not
        // matter.
        QVERIFY2(lines.first().endsWith(logLine), qPrintable(lines.first()));
        // at the warning level
        const QList<QByteArray> raw = log.contents().split('\n');
        const auto line = std::find_if(raw.cbegin(), raw.cend(), [](const QByteArray &text) {
            return text.contains("Changed Style");
        });
        // The iterator may be dereferenced below only if a line was found.
        QVERIFY(line != raw.cend());
        QVERIFY2(line->contains("[WARNING]"), line->constData());
    }
}

void TestStyles::changeLineInCurrentLanguage()
{
    Localization *localization = Localization::getInstance();
    QVERIFY(localization->load(QStringLiteral("ru")));
    {
        LogCapture log;
        Styles::getInstance()->setCurrentStyle(QStringLiteral("dark"), true);
        const QStringList lines = log.linesContaining(QStringLiteral("Changed Style"));
        QCOMPARE(lines.size(), 1);
        QVERIFY2(lines.first().endsWith(
                     QStringLiteral("Changed Style from 'Светлая'[light] to 'Тёмная'[dark]")),
                 qPrintable(lines.first()));
    }
    // The language belongs to the shared Localization instance, so it goes back to English for
    // tests that expect English names.
    QVERIFY(localization->load(QStringLiteral("en")));
}

// A separate instance starts on its first style, whatever the shared one has. Asking for light
// again is no change, so nothing may be emitted, even with the fallback on.
void TestStyles::ownInstanceStartsLight()
{
    Styles styles;
    QCOMPARE(ids(styles.getStyles()), QStringList({"light", "dark"}));
    QCOMPARE(styles.getCurrentStyle(), styles.getStyles().first());
    QSignalSpy changed(&styles, &Styles::styleChanged);
    styles.setCurrentStyle(QStringLiteral("light"), true);
    QCOMPARE(changed.count(), 0);
}

void TestStyles::mixInWaitsForItsOwner()
{
    QStringList journal;
    JournalWindow window(QStringLiteral("window"), &journal);
    QVERIFY(journal.isEmpty());
    QVERIFY(window.styleSheet().isEmpty());
    QVERIFY(window.label->styleSheet().isEmpty());
    QCOMPARE(window.currentStyle(), Styles::getInstance()->getCurrentStyle());

    window.updateStyle();
    // The :window state limits the rule to top-level widgets, so the label does not take this
    // background. Colours are in the form #AARRGGBB, with the alpha first.
    QCOMPARE(window.styleSheet(),
             QStringLiteral("QWidget:window { background-color: #fff5f5f5; }"));
    QCOMPARE(window.label->styleSheet(), window.currentStyle()->getQLabel());
}

// The order of these declarations is what is tested. If the controller were updated before the
// first window, the window would write its class sheet over the link colour.
void TestStyles::mixInsRestyleInCreationOrder()
{
    QStringList journal;
    JournalWindow first(QStringLiteral("first"), &journal);
    LabelController controller(first.label, &journal);
    JournalWindow second(QStringLiteral("second"), &journal);

    Styles::getInstance()->setCurrentStyle(QStringLiteral("dark"), false);
    QCOMPARE(journal, QStringList({"first", "controller", "second"}));
    // the controller came after the window that holds its label, so its sheet stays
    QCOMPARE(first.label->styleSheet(), QStringLiteral("QLabel { color: #ff00aaff; }"));
    // No controller works on this label, so it keeps the class sheet of the style.
    QCOMPARE(second.label->styleSheet(), Styles::getInstance()->getCurrentStyle()->getQLabel());
    QCOMPARE(first.styleSheet(), QStringLiteral("QWidget:window { background-color: #ff0c0b2c; }"));
}

void TestStyles::mixInOfDeletedWidget()
{
    QStringList journal;
    auto *label = new QLabel();
    LabelController controller(label, &journal);
    delete label;
    // The mix-in outlives its widget here. The change must still reach it, without touching the
    // deleted label.
    Styles::getInstance()->setCurrentStyle(QStringLiteral("dark"), false);
    QCOMPARE(journal, QStringList({"controller"}));

    {
        // a mix-in that is gone is not called
        LabelController gone(nullptr, &journal);
    }
    // Drops the entry of the first change. A call to the destroyed mix-in would then show up as a
    // second "controller".
    journal.clear();
    Styles::getInstance()->setCurrentStyle(QStringLiteral("light"), false);
    QCOMPARE(journal, QStringList({"controller"}));
}

void TestStyles::ownTemplatesAfterClassSheets()
{
    QStringList journal;
    JournalWindow window(QStringLiteral("window"), &journal);
    auto *warning = new QLabel(&window);
    warning->setProperty("StyleSheetTemplate", QStringLiteral("QLabel { color: {C_Warning}; }"));
    auto *button = new QPushButton(&window);
    // Both widgets were added after the window was built, so the update has to find the children
    // at the time of the call.
    window.updateStyle();
    QCOMPARE(warning->styleSheet(), QStringLiteral("QLabel { color: #ffec5757; }"));

    Styles::getInstance()->setCurrentStyle(QStringLiteral("dark"), false);
    // This colour is the same in both styles, so the sheet does not differ after the change.
    QCOMPARE(warning->styleSheet(), QStringLiteral("QLabel { color: #ffec5757; }"));
    QCOMPARE(button->styleSheet(), Styles::getInstance()->findStyle("dark")->getQPushButton());
    // The literal colour keeps two empty sheets from passing as equal.
    QVERIFY(button->styleSheet().contains(QLatin1String("#ff4f4c7d")));
}

// Hints other than the wake-up delay, which must come through the proxy unchanged.
void TestStyles::proxyStyle_data()
{
    QTest::addColumn<int>("hint");
    QTest::newRow("menu delay") << int(QStyle::SH_Menu_SubMenuPopupDelay);
    QTest::newRow("tooltip fall asleep") << int(QStyle::SH_ToolTip_FallAsleepDelay);
    QTest::newRow("blink") << int(QStyle::SH_TextControl_FocusIndicatorTextCharFormat);
    QTest::newRow("dialog buttons") << int(QStyle::SH_DialogButtonLayout);
}

void TestStyles::proxyStyle()
{
    QFETCH(int, hint);
    std::unique_ptr<QStyle> base(QStyleFactory::create(QStringLiteral("Fusion")));
    QVERIFY(base);
    const int baseDelay = base->styleHint(QStyle::SH_ToolTip_WakeUpDelay);
    const int baseHint = base->styleHint(QStyle::StyleHint(hint));

    auto *proxy = new ProxyStyle(QStringLiteral("Fusion"));
    std::unique_ptr<ProxyStyle> owned(proxy);
    QCOMPARE(proxy->toolTipWakeUpDelay, 700);
    QCOMPARE(proxy->styleHint(QStyle::SH_ToolTip_WakeUpDelay), 700);
    proxy->toolTipWakeUpDelay = 300;
    QCOMPARE(proxy->styleHint(QStyle::SH_ToolTip_WakeUpDelay), 300);
    // If the base itself answered 300, the check above would prove nothing about the member.
    QVERIFY(baseDelay != 300);
    QCOMPARE(proxy->styleHint(QStyle::StyleHint(hint)), baseHint);

    // Built without a style name, the proxy is expected to answer like the current style of the
    // application.
    ProxyStyle overApplication;
    QCOMPARE(overApplication.toolTipWakeUpDelay, 700);
    QCOMPARE(overApplication.styleHint(QStyle::StyleHint(hint)),
             QApplication::style()->styleHint(QStyle::StyleHint(hint)));
}

// The moc output is included below because the Q_OBJECT class is defined in a .cpp file.
QTEST_MAIN(TestStyles)
#include "tst_styles.moc"
