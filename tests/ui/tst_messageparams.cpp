/*
 * Tests the value types that describe a message box and its buttons, without ever showing a box.
 * Functions ending in _data fill a table of inputs and expected results, and Qt Test then runs the
 * function of the same name once for each row, which reads the columns by name. Captions come from
 * the process-wide Localization object, so the languages are registered once at the start and
 * English is loaded again before each run. Expected captions in the tables rely on that, except in
 * the last test, which switches the language itself.
 */
#include "localization.h"
#include "messageparams.h"
#include "standardbuttonsretranslator.h"

#include <QtTest>
#include <QtWidgets>

using Buttons = QList<int>;
// Lets the list be a column of test data. The macro specialises a Qt template, so it has to stand
// at global scope, outside the unnamed namespace below.
Q_DECLARE_METATYPE(Buttons)

namespace {

// Keeps the order of the buttons, so one comparison in factories() checks both which buttons there
// are and which comes first.
QList<int> valuesOf(const MessageParams &params)
{
    QList<int> values;
    for (const ButtonInfo &info : params.buttons)
        values.append(int(info.standardButton));
    return values;
}

// The text reads the same in every language, so a test that uses it depends on translations only
// for the button captions.
TranslatableText plain(const char *text)
{
    return TranslatableText::noTr(QString::fromUtf8(text));
}

} // namespace

// Qt Test runs the slots in the order declared here, with initTestCase() once before all of them
// and init() before each function and each row of its table.
class TestMessageParams : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void idsAreNewPerValueAndKeptByCopies();
    void defaults();
    void factories_data();
    void factories();
    void roles_data();
    void roles();
    void getButtonCarriesCaptionRoleAndValue();
    void findButtonByResult_data();
    void findButtonByResult();
    void findButtonByWidget();
    void buttonDump_data();
    void buttonDump();
    void paramsDump_data();
    void paramsDump();
    void dumpFollowsLanguage();
};

// Registers the languages under the codes that load() is later given: "en" in init() and "ru" in
// dumpFollowsLanguage().
void TestMessageParams::initTestCase()
{
    Localization *localization = Localization::getInstance();
    localization->init();
    localization->registerInfo({"en", "English", ":/translations/client-qt_en.qm"});
    localization->registerInfo({"ru", QStringLiteral("Русский"), ":/translations/client-qt_ru.qm"});
}

// Undoes a language switch made by an earlier test. If English can't be loaded, the check fails
// here and the test function isn't run.
void TestMessageParams::init()
{
    QVERIFY(Localization::getInstance()->load("en"));
}

void TestMessageParams::idsAreNewPerValueAndKeptByCopies()
{
    const MessageParams first;
    const MessageParams second;
    QVERIFY(first.id != second.id);
    // A UUID as text has 32 hex digits and 4 hyphens, 36 characters; with braces it would be 38.
    QCOMPARE(first.id.size(), 36);
    QVERIFY(!first.id.contains('{'));
    // fromString() gives a null UUID for text it can't parse, so this proves the format and not
    // just the length.
    QVERIFY(!QUuid::fromString(first.id).isNull());

    const MessageParams copy = first;
    QCOMPARE(copy.id, first.id);
    // This object has an id of its own from construction; assignment must replace it with that of
    // the source.
    MessageParams assigned;
    assigned = second;
    QCOMPARE(assigned.id, second.id);
    // the factories construct new values as well
    QVERIFY(MessageParams::getOk(plain("a"), {}, MessageParams::Information).id
            != MessageParams::getOk(plain("a"), {}, MessageParams::Information).id);
}

void TestMessageParams::defaults()
{
    const MessageParams params;
    QCOMPARE(params.type, MessageParams::Information);
    QVERIFY(params.icon.isNull());
    QVERIFY(params.showIcon);
    QVERIFY(params.title.tr().isEmpty());
    QVERIFY(params.text.tr().isEmpty());
    QVERIFY(params.informativeText.tr().isEmpty());
    QVERIFY(params.buttons.isEmpty());

    const QMetaEnum types = QMetaEnum::fromType<MessageParams::Type>();
    // The count and the value of Critical are both pinned, so adding a type or moving Critical
    // from 3 fails here.
    QCOMPARE(types.keyCount(), 4);
    QCOMPARE(QByteArray(types.valueToKey(3)), QByteArray("Critical"));
    QCOMPARE(QByteArray(MessageParams::staticMetaObject.className()), QByteArray("MessageParams"));
}

// The last argument of the two-button factories decides the order: true puts Yes or Ok first,
// false puts No or Cancel first. For example, getYesNo() with false must give {No, Yes}.
void TestMessageParams::factories_data()
{
    QTest::addColumn<MessageParams>("params");
    QTest::addColumn<Buttons>("expected");
    QTest::addColumn<int>("type");

    QTest::newRow("ok") << MessageParams::getOk(plain("t"), plain("i"), MessageParams::Warning)
                        << Buttons{QDialogButtonBox::Ok} << int(MessageParams::Warning);
    QTest::newRow("yes first") << MessageParams::getYesNo(plain("t"), plain("i"),
                                                          MessageParams::Question, true)
                               << Buttons{QDialogButtonBox::Yes, QDialogButtonBox::No}
                               << int(MessageParams::Question);
    QTest::newRow("no first") << MessageParams::getYesNo(plain("t"), plain("i"),
                                                         MessageParams::Question, false)
                              << Buttons{QDialogButtonBox::No, QDialogButtonBox::Yes}
                              << int(MessageParams::Question);
    QTest::newRow("ok first") << MessageParams::getOkCancel(plain("t"), plain("i"),
                                                            MessageParams::Critical, true)
                              << Buttons{QDialogButtonBox::Ok, QDialogButtonBox::Cancel}
                              << int(MessageParams::Critical);
    QTest::newRow("cancel first") << MessageParams::getOkCancel(plain("t"), plain("i"),
                                                                MessageParams::Information, false)
                                  << Buttons{QDialogButtonBox::Cancel, QDialogButtonBox::Ok}
                                  << int(MessageParams::Information);
}

void TestMessageParams::factories()
{
    QFETCH(MessageParams, params);
    QFETCH(Buttons, expected);
    QFETCH(int, type);

    QCOMPARE(valuesOf(params), expected);
    QCOMPARE(int(params.type), type);
    QVERIFY(params.showIcon);
    QCOMPARE(params.text.tr(), QStringLiteral("t"));
    QCOMPARE(params.informativeText.tr(), QStringLiteral("i"));
    QVERIFY(params.title.tr().isEmpty());
    for (const ButtonInfo &info : params.buttons) {
        // A factory only describes buttons. The widget pointer stays null until someone stores a
        // widget in the entry, as findButtonByWidget() does.
        QVERIFY(info.button.isNull());
        QCOMPARE(info.role, ButtonInfo::getButtonRole(info.standardButton));
        QVERIFY(info.text.isEqual(StandardButtonsRetranslator::getButtonText(info.standardButton)));
    }
}

// A single standard button has one role; zero, a combination of buttons and an unknown bit must
// all give InvalidRole.
void TestMessageParams::roles_data()
{
    QTest::addColumn<int>("button");
    QTest::addColumn<int>("role");

    const struct
    {
        QDialogButtonBox::StandardButton button;
        QDialogButtonBox::ButtonRole role;
    } table[] = {
        {QDialogButtonBox::Ok, QDialogButtonBox::AcceptRole},
        {QDialogButtonBox::Save, QDialogButtonBox::AcceptRole},
        {QDialogButtonBox::SaveAll, QDialogButtonBox::AcceptRole},
        {QDialogButtonBox::Open, QDialogButtonBox::AcceptRole},
        {QDialogButtonBox::Retry, QDialogButtonBox::AcceptRole},
        {QDialogButtonBox::Ignore, QDialogButtonBox::AcceptRole},
        {QDialogButtonBox::Abort, QDialogButtonBox::RejectRole},
        {QDialogButtonBox::Close, QDialogButtonBox::RejectRole},
        {QDialogButtonBox::Cancel, QDialogButtonBox::RejectRole},
        {QDialogButtonBox::Discard, QDialogButtonBox::DestructiveRole},
        {QDialogButtonBox::Help, QDialogButtonBox::HelpRole},
        {QDialogButtonBox::Yes, QDialogButtonBox::YesRole},
        {QDialogButtonBox::YesToAll, QDialogButtonBox::YesRole},
        {QDialogButtonBox::No, QDialogButtonBox::NoRole},
        {QDialogButtonBox::NoToAll, QDialogButtonBox::NoRole},
        {QDialogButtonBox::Reset, QDialogButtonBox::ResetRole},
        {QDialogButtonBox::RestoreDefaults, QDialogButtonBox::ResetRole},
        {QDialogButtonBox::Apply, QDialogButtonBox::ApplyRole},
        {QDialogButtonBox::NoButton, QDialogButtonBox::InvalidRole},
    };
    const QMetaEnum names = QMetaEnum::fromType<QDialogButtonBox::StandardButtons>();
    // Zero gets its row name by hand; the other names are looked up from the button's value.
    for (const auto &row : table)
        QTest::newRow(row.button ? names.valueToKey(row.button) : "NoButton")
            << int(row.button) << int(row.role);
    // The values are single bits, so Yes | No is 0x4000 | 0x10000 = 0x14000, which equals no one
    // button.
    QTest::newRow("Yes|No") << int(QDialogButtonBox::Yes | QDialogButtonBox::No)
                            << int(QDialogButtonBox::InvalidRole);
    QTest::newRow("Ok|Cancel") << int(QDialogButtonBox::Ok | QDialogButtonBox::Cancel)
                               << int(QDialogButtonBox::InvalidRole);
    // FirstButton has the value of Ok, 0x400. Together with Save, 0x800, it makes 0xc00, two
    // buttons and so no role.
    QTest::newRow("FirstButton|Ok") << int(QDialogButtonBox::FirstButton | QDialogButtonBox::Save)
                                    << int(QDialogButtonBox::InvalidRole);
    QTest::newRow("unknown bit") << 0x1 << int(QDialogButtonBox::InvalidRole);
}

void TestMessageParams::roles()
{
    QFETCH(int, button);
    QFETCH(int, role);
    QCOMPARE(int(ButtonInfo::getButtonRole(QDialogButtonBox::StandardButton(button))), role);
}

void TestMessageParams::getButtonCarriesCaptionRoleAndValue()
{
    const ButtonInfo retry = ButtonInfo::getButton(QDialogButtonBox::Retry);
    QCOMPARE(retry.text.tr(), QStringLiteral("Retry"));
    QCOMPARE(retry.role, QDialogButtonBox::AcceptRole);
    QCOMPARE(retry.standardButton, QDialogButtonBox::Retry);
    QVERIFY(retry.button.isNull());

    // A default-constructed entry looks like an OK button by caption and role; only its value,
    // NoButton, tells it from the one getButton() makes for Ok.
    const ButtonInfo plainInfo;
    QCOMPARE(plainInfo.text.tr(), QStringLiteral("OK"));
    QCOMPARE(plainInfo.role, QDialogButtonBox::AcceptRole);
    QCOMPARE(plainInfo.standardButton, QDialogButtonBox::NoButton);
}

// A lookup that fails returns a default entry, hence the dump "[OK](00000000)<0>". The value
// 0x4000 is Yes, a real button but not one of these params. The value -1 has all bits set, so a
// lookup that tested bits instead of equality would wrongly find Retry.
void TestMessageParams::findButtonByResult_data()
{
    QTest::addColumn<int>("result");
    QTest::addColumn<bool>("found");
    QTest::addColumn<QString>("dump");

    QTest::newRow("retry") << 0x80000 << true << "[Retry](00080000)<0>";
    QTest::newRow("cancel") << 0x400000 << true << "[Cancel](00400000)<1>";
    QTest::newRow("closed") << 0 << false << "[OK](00000000)<0>";
    QTest::newRow("no such button") << 0x4000 << false << "[OK](00000000)<0>";
    QTest::newRow("negative") << -1 << false << "[OK](00000000)<0>";
}

void TestMessageParams::findButtonByResult()
{
    QFETCH(int, result);
    QFETCH(bool, found);
    QFETCH(QString, dump);

    MessageParams params;
    params.buttons = {ButtonInfo::getButton(QDialogButtonBox::Retry),
                      ButtonInfo::getButton(QDialogButtonBox::Cancel)};
    // Starts as the opposite of the expected value, so the test passes only if the lookup writes
    // the flag both on success and on failure.
    bool flag = !found;
    const ButtonInfo info = params.findButtonByResult(result, flag);
    QCOMPARE(flag, found);
    QCOMPARE(info.dump(), dump);
}

void TestMessageParams::findButtonByWidget()
{
    QPushButton yes;
    // On the heap, so that it can be deleted while params still refers to it.
    auto *no = new QPushButton;
    MessageParams params = MessageParams::getYesNo(plain("t"), {}, MessageParams::Question, true);
    params.buttons[0].button = &yes;
    params.buttons[1].button = no;

    bool found = false;
    QCOMPARE(params.findButton(&yes, found).standardButton, QDialogButtonBox::Yes);
    QVERIFY(found);
    QCOMPARE(params.findButton(no, found).standardButton, QDialogButtonBox::No);
    QVERIFY(found);

    QPushButton stranger;
    const ButtonInfo none = params.findButton(&stranger, found);
    QVERIFY(!found);
    QCOMPARE(none.standardButton, QDialogButtonBox::NoButton);

    // a copy refers to the same widgets
    const MessageParams copy = params;
    QCOMPARE(copy.findButton(&yes, found).standardButton, QDialogButtonBox::Yes);
    QVERIFY(found);

    // an entry whose widget is gone holds null
    delete no;
    QVERIFY(params.buttons[1].button.isNull());
    // A null argument matches the entry whose widget is gone: Yes still has its widget, so No is
    // found. The flag alone therefore doesn't promise a living widget.
    QCOMPARE(params.findButton(nullptr, found).standardButton, QDialogButtonBox::No);
    QVERIFY(found);
}

// The dump is the caption in brackets, the value as eight lowercase hex digits and the role's
// number. Yes is 0x4000 with YesRole, 5, which gives "[&Yes](00004000)<5>"; the mnemonic's
// ampersand stays.
void TestMessageParams::buttonDump_data()
{
    QTest::addColumn<ButtonInfo>("info");
    QTest::addColumn<QString>("dump");

    QTest::newRow("yes") << ButtonInfo::getButton(QDialogButtonBox::Yes) << "[&Yes](00004000)<5>";
    QTest::newRow("no") << ButtonInfo::getButton(QDialogButtonBox::No) << "[&No](00010000)<6>";
    QTest::newRow("close") << ButtonInfo::getButton(QDialogButtonBox::Close)
                           << "[Close](00200000)<1>";
    QTest::newRow("default") << ButtonInfo() << "[OK](00000000)<0>";
    ButtonInfo invalid;
    invalid.role = QDialogButtonBox::InvalidRole;
    // Reset is 0x04000000 and RestoreDefaults 0x08000000, together 0c000000 in the dump.
    // InvalidRole shows as -1.
    invalid.standardButton = QDialogButtonBox::StandardButton(
        int(QDialogButtonBox::Reset | QDialogButtonBox::RestoreDefaults));
    invalid.text = TranslatableText();
    QTest::newRow("invalid role, two buttons, no caption") << invalid << "[](0c000000)<-1>";
    ButtonInfo percent;
    // The "%2" must come out untouched. If the dump were filled in by chained arg() calls, a later
    // value would land inside the caption.
    percent.text = plain("Take 50%2 now");
    QTest::newRow("caption with a placeholder") << percent << "[Take 50%2 now](00000000)<0>";
}

void TestMessageParams::buttonDump()
{
    QFETCH(ButtonInfo, info);
    QFETCH(QString, dump);
    QCOMPARE(info.dump(), dump);
}

// Empty parts are left out along with their separators, and so are the braces when there are no
// buttons. The type isn't part of the dump. The column holds only what follows the id, as the id
// differs for each new value.
void TestMessageParams::paramsDump_data()
{
    QTest::addColumn<MessageParams>("params");
    QTest::addColumn<QString>("tail");

    MessageParams full = MessageParams::getYesNo(plain("Delete it?"), plain("It cannot be undone."),
                                                 MessageParams::Question, true);
    full.title = plain("Server");
    QTest::newRow("all parts")
        << full
        << ", title[Server], text[Delete it?], informativeText[It cannot be undone.], "
           "{[&Yes](00004000)<5>, [&No](00010000)<6>}";
    QTest::newRow("text and button")
        << MessageParams::getOk(plain("Done."), {}, MessageParams::Information)
        << ", text[Done.], {[OK](00000400)<0>}";
    MessageParams noButtons;
    noButtons.title = plain("Only a title");
    noButtons.informativeText = plain("and more");
    QTest::newRow("no buttons") << noButtons << ", title[Only a title], informativeText[and more]";
    QTest::newRow("nothing") << MessageParams() << "";
}

void TestMessageParams::paramsDump()
{
    QFETCH(MessageParams, params);
    QFETCH(QString, tail);
    // arg() is applied to the prefix alone, before the tail is added, so a percent sign in the
    // tail could not be taken for a placeholder.
    QCOMPARE(params.dump(), QStringLiteral("id=%1").arg(params.id) + tail);
}

// The params are built while English is loaded and dumped after the switch to Russian. Captions
// must therefore be translated when they are read, not when the button is made; building the
// params after load() would no longer prove that. The text "x" stays as it is, and false puts
// Cancel first.
void TestMessageParams::dumpFollowsLanguage()
{
    const MessageParams params =
        MessageParams::getOkCancel(plain("x"), {}, MessageParams::Warning, false);
    QVERIFY(Localization::getInstance()->load("ru"));
    QCOMPARE(params.dump(),
             QStringLiteral("id=%1, text[x], {[Отмена](00400000)<1>, [ОК](00000400)<0>}")
                 .arg(params.id));
}

// With QtWidgets included, this main creates a QApplication, which the QPushButton objects above
// need.
QTEST_MAIN(TestMessageParams)
#include "tst_messageparams.moc"
