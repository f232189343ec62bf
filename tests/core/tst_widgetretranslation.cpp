/*
 * Checks that visible texts follow a language switch made through the shared Localization object.
 * Three routes are covered: PropertyTranslator writes a text into a property of its parent,
 * widgets implementing LocalizationInterface are told to retranslate, and
 * StandardButtonsRetranslator keeps its own captions on a button box against those of Qt.
 * Localization is one instance for the whole program, so init() puts it back to English before
 * each test. The tests rely on real entries of the Russian catalog and compare with exact
 * captions.
 */
#include "localization.h"
#include "localizationinterface.h"
#include "propertytranslator.h"
#include "standardbuttonsretranslator.h"

#include <QtTest>
#include <QtWidgets>

namespace {

// Implements the interface beside QWidget and counts the calls, so that a test can tell one pass
// from several.
class CountingWidget : public QWidget, public LocalizationInterface
{
public:
    int retranslated = 0;
    QLabel *label = new QLabel(this);

    void retranslate() override
    {
        ++retranslated;
        // Borrows a context and source that have a Russian entry, so the label shows whether the
        // new language was already active when retranslate() ran.
        label->setText(TranslatableText("StandardButtonsRetranslator", "Close").tr());
    }
};

// Counts every write of its property, to see how often a translator sets it.
class CaptionHolder : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString caption READ caption WRITE setCaption)

public:
    int writes = 0;
    QString caption() const { return m_caption; }
    void setCaption(const QString &caption)
    {
        // Counts before storing and without comparing, so writing the same text again is noticed
        // too.
        ++writes;
        m_caption = caption;
    }

private:
    QString m_caption;
};

// A text with a known Russian translation, "Отмена", shared by several tests.
TranslatableText cancelText()
{
    return TranslatableText("StandardButtonsRetranslator", "Cancel");
}

} // namespace

class TestWidgetRetranslation : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void propertyTranslator();
    void emptyPropertyNameSetsNothing();
    void languageSwitchRetranslatesOnce();
    void retranslateCallableByName();
    void buttonTexts_data();
    void buttonTexts();
    void buttonBoxCaptions();
    void messageBoxKeepsCaptions();
    void retranslatorWithoutButtonBox();
};

// Runs once. The languages have to be registered under the codes that the tests later pass to
// load().
void TestWidgetRetranslation::initTestCase()
{
    Localization *localization = Localization::getInstance();
    localization->init();
    localization->registerInfo({"en", "English", ":/translations/client-qt_en.qm"});
    localization->registerInfo({"ru", QStringLiteral("Русский"), ":/translations/client-qt_ru.qm"});
}

// Runs before every test and every data row, as many of them end with Russian loaded. Processing
// events delivers language changes still waiting from the switch, so they can't reach the widgets
// of the next test.
void TestWidgetRetranslation::init()
{
    QVERIFY(Localization::getInstance()->load("en"));
    QCoreApplication::processEvents();
}

void TestWidgetRetranslation::propertyTranslator()
{
    auto *label = new QLabel;
    // The label owns the translator as its parent. The QPointer turns null when the translator is
    // destroyed, which is checked at the end.
    QPointer<PropertyTranslator> translator = new PropertyTranslator(
        label, "text",
        TranslatableText("Dialog", "%1 of %2", {cancelText(), TranslatableText::noTr("job")}));
    QCOMPARE(translator->parent(), label);
    QCOMPARE(label->text(), QStringLiteral("Cancel of job"));

    QVERIFY(Localization::getInstance()->load("ru"));
    // The nested argument is translated anew on the switch, while the format and the noTr part
    // keep their source text. That is why the result mixes both languages.
    QCOMPARE(label->text(), QStringLiteral("Отмена of job"));

    // Takes effect at once, in the current language, without waiting for another switch.
    translator->setText(TranslatableText("StandardButtonsRetranslator", "Help"));
    QCOMPARE(label->text(), QStringLiteral("Справка"));
    QVERIFY(translator->getText().isEqual(TranslatableText("StandardButtonsRetranslator", "Help")));

    QVERIFY(Localization::getInstance()->load("en"));
    QCOMPARE(label->text(), QStringLiteral("Help"));

    delete label;
    QVERIFY(translator.isNull());
    // A switch after the target is gone must not reach the dead translator.
    QVERIFY(Localization::getInstance()->load("ru"));
}

// Without a property name the translator has to stay idle through construction, a language switch
// and setText().
void TestWidgetRetranslation::emptyPropertyNameSetsNothing()
{
    QLabel label(QStringLiteral("keep"));
    auto *translator = new PropertyTranslator(&label, QString(), cancelText());
    QCOMPARE(label.text(), QStringLiteral("keep"));
    // QObject::setProperty creates a dynamic property when the name is unknown, so the list would
    // reveal a stray write that the label's text doesn't show.
    QVERIFY(label.dynamicPropertyNames().isEmpty());

    QVERIFY(Localization::getInstance()->load("ru"));
    translator->setText(TranslatableText::noTr("other"));
    QCOMPARE(label.text(), QStringLiteral("keep"));
    QVERIFY(label.dynamicPropertyNames().isEmpty());
}

// One load() has to cause exactly one pass per widget and one write per bound property, done by
// the time load() returns.
void TestWidgetRetranslation::languageSwitchRetranslatesOnce()
{
    CountingWidget first;
    // Never shown, unlike the first widget: hidden widgets have to be retranslated as well.
    CountingWidget second;
    delete new CountingWidget; // one that is gone before the switch
    CaptionHolder holder;
    // The holder is the parent and destroys the translator when it goes out of scope.
    new PropertyTranslator(&holder, "caption", cancelText());
    first.show();

    // Construction alone translates the bound property but leaves widgets to themselves.
    QCOMPARE(first.retranslated, 0);
    QCOMPARE(holder.writes, 1);
    QCOMPARE(holder.caption(), QStringLiteral("Cancel"));

    QVERIFY(Localization::getInstance()->load("ru"));
    QCOMPARE(first.retranslated, 1);
    QCOMPARE(second.retranslated, 1);
    // One write from construction plus one from the switch.
    QCOMPARE(holder.writes, 2);
    QCOMPARE(holder.caption(), QStringLiteral("Отмена"));
    QCOMPARE(first.label->text(), QStringLiteral("Закрыть"));

    // The language change events that follow the reload do not trigger more passes.
    QCoreApplication::processEvents();
    // Delivers whatever is still queued, so the counts below are taken after the last event.
    QCoreApplication::sendPostedEvents();
    QCOMPARE(first.retranslated, 1);
    QCOMPARE(holder.writes, 2);
}

// Calls retranslate() through the interface's meta-object, which works only as long as the method
// stays known to it under this exact signature.
void TestWidgetRetranslation::retranslateCallableByName()
{
    CountingWidget widget;
    const QMetaObject &meta = LocalizationInterface::staticMetaObject;
    const int index = meta.indexOfMethod("retranslate()");
    QVERIFY(index >= 0);
    // invokeOnGadget takes an untyped pointer. The cast is needed because the interface is the
    // second base class and needn't start at the widget's own address. The call is virtual and so
    // ends up in CountingWidget.
    QVERIFY(meta.method(index).invokeOnGadget(static_cast<LocalizationInterface *>(&widget)));
    QCOMPARE(widget.retranslated, 1);
}

// The sources are lookup keys and have to match to the letter, including the & that marks the
// shortcut key: "&Yes" and "Yes" are different entries.
void TestWidgetRetranslation::buttonTexts_data()
{
    QTest::addColumn<int>("button");
    QTest::addColumn<QByteArray>("source");

    QTest::newRow("Ok") << int(QDialogButtonBox::Ok) << QByteArray("OK");
    QTest::newRow("Save") << int(QDialogButtonBox::Save) << QByteArray("Save");
    QTest::newRow("SaveAll") << int(QDialogButtonBox::SaveAll) << QByteArray("Save All");
    QTest::newRow("Open") << int(QDialogButtonBox::Open) << QByteArray("Open");
    QTest::newRow("Yes") << int(QDialogButtonBox::Yes) << QByteArray("&Yes");
    QTest::newRow("YesToAll") << int(QDialogButtonBox::YesToAll) << QByteArray("Yes to &All");
    QTest::newRow("No") << int(QDialogButtonBox::No) << QByteArray("&No");
    QTest::newRow("NoToAll") << int(QDialogButtonBox::NoToAll) << QByteArray("N&o to All");
    QTest::newRow("Abort") << int(QDialogButtonBox::Abort) << QByteArray("Abort");
    QTest::newRow("Retry") << int(QDialogButtonBox::Retry) << QByteArray("Retry");
    QTest::newRow("Ignore") << int(QDialogButtonBox::Ignore) << QByteArray("Ignore");
    QTest::newRow("Close") << int(QDialogButtonBox::Close) << QByteArray("Close");
    QTest::newRow("Cancel") << int(QDialogButtonBox::Cancel) << QByteArray("Cancel");
    QTest::newRow("Discard") << int(QDialogButtonBox::Discard) << QByteArray("Discard");
    QTest::newRow("Help") << int(QDialogButtonBox::Help) << QByteArray("Help");
    QTest::newRow("Apply") << int(QDialogButtonBox::Apply) << QByteArray("Apply");
    QTest::newRow("Reset") << int(QDialogButtonBox::Reset) << QByteArray("Reset");
    QTest::newRow("RestoreDefaults")
        << int(QDialogButtonBox::RestoreDefaults) << QByteArray("Restore Defaults");
    // This row and the next one expect an empty text for a value that names no single standard
    // button.
    QTest::newRow("NoButton") << int(QDialogButtonBox::NoButton) << QByteArray();
    QTest::newRow("not a button") << 0x7 << QByteArray();
}

void TestWidgetRetranslation::buttonTexts()
{
    QFETCH(int, button);
    QFETCH(QByteArray, source);

    const TranslatableText text =
        StandardButtonsRetranslator::getButtonText(QDialogButtonBox::StandardButton(button));
    // Compares the text object itself, context and source, before any language comes into play.
    QVERIFY(text.isEqual(TranslatableText("StandardButtonsRetranslator", source)));

    // Every caption has a Russian translation of its own.
    QVERIFY(Localization::getInstance()->load("ru"));
    // An untranslated text comes back as its source, so a missing entry shows up as equality. Even
    // "OK" passes, because the Russian caption is written with Cyrillic letters. An empty source
    // has to stay empty.
    if (source.isEmpty())
        QVERIFY(text.tr().isEmpty());
    else
        QVERIFY2(text.tr() != QString::fromUtf8(source), source.constData());
}

// Compares a box that has a retranslator with a plain one that Qt alone takes care of. Both see
// the same switches, which shows that our captions win and that Qt really did its own pass.
void TestWidgetRetranslation::buttonBoxCaptions()
{
    QVERIFY(Localization::getInstance()->load("ru"));
    QDialogButtonBox ours(QDialogButtonBox::Ok | QDialogButtonBox::Cancel
                          | QDialogButtonBox::Ignore);
    // Belongs to the box it is given and is destroyed with it.
    auto *retranslator = new StandardButtonsRetranslator(&ours);
    QDialogButtonBox plain(QDialogButtonBox::Ok | QDialogButtonBox::Ignore);
    QCOMPARE(retranslator->buttonBox(), &ours);
    ours.show();
    plain.show();

    // Cyrillic letters here, Latin ones in the plain box's "OK" below. They look alike but compare
    // as different, so retyping them can break the test.
    QCOMPARE(ours.button(QDialogButtonBox::Ok)->text(), QStringLiteral("ОК"));
    QCOMPARE(ours.button(QDialogButtonBox::Cancel)->text(), QStringLiteral("Отмена"));
    QCOMPARE(ours.button(QDialogButtonBox::Ignore)->text(), QStringLiteral("Игнорировать"));
    // Qt's own captions differ, so a box that Qt retranslated would show.
    QCOMPARE(plain.button(QDialogButtonBox::Ignore)->text(), QStringLiteral("Пропустить"));
    QCOMPARE(plain.button(QDialogButtonBox::Ok)->text(), QStringLiteral("OK"));

    QEvent languageChange(QEvent::LanguageChange);
    // sendEvent delivers at once. Qt's button box resets its standard captions on this event, so
    // the checks right after it show that ours were put back.
    QCoreApplication::sendEvent(&ours, &languageChange);
    QCOMPARE(ours.button(QDialogButtonBox::Ok)->text(), QStringLiteral("ОК"));
    QCOMPARE(ours.button(QDialogButtonBox::Ignore)->text(), QStringLiteral("Игнорировать"));

    // The switch back arrives as language change events only.
    QVERIFY(Localization::getInstance()->load("en"));
    // QTRY_COMPARE keeps the event loop running until the values match or time runs out, which is
    // needed because the events arrive only after load() has returned.
    QTRY_COMPARE(ours.button(QDialogButtonBox::Ok)->text(), QStringLiteral("OK"));
    QTRY_COMPARE(plain.button(QDialogButtonBox::Ignore)->text(), QStringLiteral("Ignore"));
    QCOMPARE(ours.button(QDialogButtonBox::Cancel)->text(), QStringLiteral("Cancel"));
    QCOMPARE(ours.button(QDialogButtonBox::Ignore)->text(), QStringLiteral("Ignore"));

    QVERIFY(Localization::getInstance()->load("ru"));
    QTRY_COMPARE(ours.button(QDialogButtonBox::Cancel)->text(), QStringLiteral("Отмена"));
    // Once the plain box has changed, Qt's pass has been delivered, and the checks on our box
    // after it can be immediate.
    QTRY_COMPARE(plain.button(QDialogButtonBox::Ignore)->text(), QStringLiteral("Пропустить"));
    QCOMPARE(ours.button(QDialogButtonBox::Ok)->text(), QStringLiteral("ОК"));
    QCOMPARE(ours.button(QDialogButtonBox::Ignore)->text(), QStringLiteral("Игнорировать"));
}

void TestWidgetRetranslation::messageBoxKeepsCaptions()
{
    QVERIFY(Localization::getInstance()->load("ru"));
    QMessageBox box(QMessageBox::Question, QStringLiteral("title"), QStringLiteral("text"),
                    QMessageBox::Ok | QMessageBox::Ignore);
    // QMessageBox offers no access to its button box, so it is looked up among the children.
    auto *buttons = box.findChild<QDialogButtonBox *>();
    QVERIFY(buttons);
    new StandardButtonsRetranslator(buttons);
    box.show();
    QCOMPARE(box.button(QMessageBox::Ignore)->text(), QStringLiteral("Игнорировать"));

    // The message box hands the change down to its button box, which must keep our captions.
    QEvent languageChange(QEvent::LanguageChange);
    QCoreApplication::sendEvent(&box, &languageChange);
    QCoreApplication::processEvents();
    QCOMPARE(box.button(QMessageBox::Ignore)->text(), QStringLiteral("Игнорировать"));
    QCOMPARE(box.button(QMessageBox::Ok)->text(), QStringLiteral("ОК"));
}

// Covers a retranslator that has no button box, either from the start or because it was moved to
// another parent. Calls on it must do nothing.
void TestWidgetRetranslation::retranslatorWithoutButtonBox()
{
    QVERIFY(Localization::getInstance()->load("ru"));
    StandardButtonsRetranslator orphan(nullptr);
    QVERIFY(!orphan.buttonBox());
    // Nothing to compare here: getting past this call is the check.
    orphan.retranslateStandartButtons();

    QWidget holder;
    QDialogButtonBox box(QDialogButtonBox::Cancel);
    auto *retranslator = new StandardButtonsRetranslator(&box);
    QCOMPARE(box.button(QDialogButtonBox::Cancel)->text(), QStringLiteral("Отмена"));
    // The box is found through the parent, so after moving to a plain widget buttonBox() is null
    // even though the old box still exists.
    retranslator->setParent(&holder);
    QVERIFY(!retranslator->buttonBox());

    // A marker that no translation yields: if the detached retranslator still wrote to its old
    // box, this text would be gone.
    box.button(QDialogButtonBox::Cancel)->setText(QStringLiteral("stale"));
    retranslator->retranslateStandartButtons();
    QCOMPARE(box.button(QDialogButtonBox::Cancel)->text(), QStringLiteral("stale"));
    QEvent languageChange(QEvent::LanguageChange);
    // False lets the event go on to its receiver. A detached retranslator must not hold back
    // events, neither of its old box nor of its new parent.
    QVERIFY(!retranslator->eventFilter(&box, &languageChange));
    QVERIFY(!retranslator->eventFilter(&holder, &languageChange));
}

// Creates a full QApplication, which widgets need, so unlike a GUI-less test this one depends on a
// working Qt platform plugin.
QTEST_MAIN(TestWidgetRetranslation)
#include "tst_widgetretranslation.moc"
