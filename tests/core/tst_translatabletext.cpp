/*
 * Checks that a text keeps its context, source and nested arguments and looks up the translation
 * when it is asked for it, not when it is built. The rows of text_data() are made while no
 * translator is installed; text() then installs a table on the application and compares the
 * translated and untranslated readings. The tests share the application's list of translators, so
 * whatever install() adds, cleanup() takes away again before the next row or test runs.
 */
#include "translatabletext.h"

#include <QtTest>

namespace {

// Stands in for a compiled translation: answers from a fixed table, nothing else.
class TableTranslator : public QTranslator
{
public:
    // Keyed by context and source together, so the same source may be known in one context and
    // unknown in another.
    QHash<QPair<QByteArray, QByteArray>, QString> table;

    // The base class judges by loaded translation data, of which there is none here; without this
    // override Qt would take a filled table for an empty translator.
    bool isEmpty() const override { return table.isEmpty(); }

    QString translate(const char *context, const char *sourceText, const char *disambiguation,
                      int n) const override
    {
        Q_UNUSED(disambiguation);
        Q_UNUSED(n);
        // A missing key gives a null string, which tells Qt to ask the next translator and, after
        // the last one, to return the source itself.
        return table.value(qMakePair(QByteArray(context), QByteArray(sourceText)));
    }
};

TranslatableText tt(const char *context, const char *source,
                    const QList<TranslatableText> &args = {})
{
    return TranslatableText(context, source, args);
}

} // namespace

class TestTranslatableText : public QObject
{
    Q_OBJECT

private slots:
    void cleanup();
    void defaultIsEmpty();
    void text_data();
    void text();
    void argumentsFollowLanguageChange();
    void isEqual_data();
    void isEqual();
    void copiesAreIndependent();

private:
    void install(TableTranslator *translator);
    // Owned by this object, since installTranslator() does not take ownership.
    QList<TableTranslator *> m_installed;
};

void TestTranslatableText::install(TableTranslator *translator)
{
    QCoreApplication::installTranslator(translator);
    m_installed << translator;
}

// QtTest calls this after each test function and each data row, also when a comparison failed and
// the function returned early. Clearing the list keeps the next call from deleting the same
// pointers again.
void TestTranslatableText::cleanup()
{
    for (TableTranslator *translator : qAsConst(m_installed)) {
        QCoreApplication::removeTranslator(translator);
        delete translator;
    }
    m_installed.clear();
}

void TestTranslatableText::defaultIsEmpty()
{
    const TranslatableText text;
    QVERIFY(text.tr().isEmpty());
    QVERIFY(text.noTr().isEmpty());
    // isEqual() also compares the translatable flag, so a default text has to match one built by
    // the two-argument constructor in that respect too.
    QVERIFY(text.isEqual(TranslatableText(QByteArray(), QByteArray())));
    // The static noTr() builds a text that is not to be translated; the noTr() called on the
    // result reads the source back.
    QVERIFY(TranslatableText::noTr(QString()).noTr().isEmpty());
}

void TestTranslatableText::text_data()
{
    QTest::addColumn<TranslatableText>("text");
    QTest::addColumn<QString>("translated");
    QTest::addColumn<QString>("untranslated");

    QTest::newRow("unknown source shows source")
        << tt("Dialog", "Not in any translation") << "Not in any translation"
        << "Not in any translation";
    QTest::newRow("known source") << tt("Dialog", "Connect") << "Podklyuchit"
                                  << "Connect";
    QTest::newRow("context matters") << tt("Other", "Connect") << "Connect"
                                     << "Connect";
    QTest::newRow("not translatable ignores translators")
        << TranslatableText::noTr("Connect") << "Connect"
        << "Connect";
    QTest::newRow("two raw arguments") << tt(
        "Dialog", "%1: %2", {TranslatableText::noTr("Error"), TranslatableText::noTr("timed out")})
                                       << "Error: timed out"
                                       << "Error: timed out";
    // Each level is looked up in its own context: the format in "Dialog", the second argument in
    // "Task". The untranslated reading has to use the source at both levels.
    QTest::newRow("arguments in their own context")
        << tt("Dialog", "Server %1 says %2",
              {TranslatableText::noTr("broker.example"), tt("Task", "Access denied")})
        << "Server broker.example otvechaet Dostup zapreshchen"
        << "Server broker.example says Access denied";
    // The outer text is not translatable, yet tr() must still translate its argument: "[%1]" stays
    // as it is while the inner format changes.
    QTest::newRow("nested arguments") << TranslatableText::noTr(
        "[%1]", {tt("Dialog", "Server %1 says %2",
                    {TranslatableText::noTr("a"), TranslatableText::noTr("b")})})
                                      << "[Server a otvechaet b]"
                                      << "[Server a says b]";
    // Values have to go in together. Chained arg() calls would first give "x%1y and %2", then put
    // "second" into the %1 that came with the value: "xsecondy and %2".
    QTest::newRow("a value is never read as a placeholder") << TranslatableText::noTr(
        "%1 and %2", {TranslatableText::noTr("x%1y"), TranslatableText::noTr("second")})
                                                            << "x%1y and second"
                                                            << "x%1y and second";
    // Filling one placeholder after the other would turn "Lab%2" into "Labsrv".
    QTest::newRow("a value holding a later placeholder")
        << TranslatableText::noTr("Farm Name: %1\nServer Address: %2",
                                  {TranslatableText::noTr("Lab%2"), TranslatableText::noTr("srv")})
        << "Farm Name: Lab%2\nServer Address: srv"
        << "Farm Name: Lab%2\nServer Address: srv";
    // %L1 counts as number 1, so it takes "a" just as %1 does.
    QTest::newRow("placeholders out of order and repeated") << TranslatableText::noTr(
        "%2-%1-%2-%L1", {TranslatableText::noTr("a"), TranslatableText::noTr("b")})
                                                            << "b-a-b-a"
                                                            << "b-a-b-a";
    // Values go to the distinct numbers in rising order, not by index: 1 takes "a", 3 takes "b",
    // and %7 stays in the text because no value is left.
    QTest::newRow("more placeholders than values") << TranslatableText::noTr(
        "%1 %3 %7", {TranslatableText::noTr("a"), TranslatableText::noTr("b")})
                                                   << "a b %7"
                                                   << "a b %7";
    // %10 is read as ten, not as %1 and a zero. The numbers present are 2 and 10, so %2 takes "a"
    // and %10 takes "b"; the percent sign before a space is plain text.
    QTest::newRow("two-digit placeholder and a lone percent") << TranslatableText::noTr(
        "100% %10 %2", {TranslatableText::noTr("a"), TranslatableText::noTr("b")})
                                                              << "100% b a"
                                                              << "100% b a";
    QTest::newRow("utf-8 source") << TranslatableText::noTr(QStringLiteral("Файл %1"),
                                                            {TranslatableText::noTr("a.txt")})
                                  << QStringLiteral("Файл a.txt") << QStringLiteral("Файл a.txt");
    // The size 9 covers four letters, the NUL and four more. Without it QByteArray would itself
    // stop at the NUL and the text would never see the tail.
    QTest::newRow("source cut at NUL")
        << TranslatableText(QByteArray(), QByteArray("head\0tail", 9)) << "head"
        << "head";
}

void TestTranslatableText::text()
{
    QFETCH(TranslatableText, text);
    QFETCH(QString, translated);
    QFETCH(QString, untranslated);

    auto *translator = new TableTranslator;
    translator->table.insert(qMakePair(QByteArray("Dialog"), QByteArray("Connect")),
                             QStringLiteral("Podklyuchit"));
    // The key holds the placeholders, so the lookup has to come before the arguments are filled
    // in.
    translator->table.insert(qMakePair(QByteArray("Dialog"), QByteArray("Server %1 says %2")),
                             QStringLiteral("Server %1 otvechaet %2"));
    translator->table.insert(qMakePair(QByteArray("Task"), QByteArray("Access denied")),
                             QStringLiteral("Dostup zapreshchen"));
    install(translator);

    QCOMPARE(text.tr(), translated);
    QCOMPARE(text.getText(true), translated);
    QCOMPARE(text.noTr(), untranslated);
    QCOMPARE(text.getText(false), untranslated);
}

void TestTranslatableText::argumentsFollowLanguageChange()
{
    const TranslatableText text = tt("Dialog", "Logged in as %1 via %2",
                                     {TranslatableText::noTr("alice"), tt("Auth", "password")});
    // With no translator installed yet, the format and the argument both fall back to their
    // sources.
    QCOMPARE(text.tr(), QStringLiteral("Logged in as alice via password"));

    auto *first = new TableTranslator;
    first->table.insert(qMakePair(QByteArray("Dialog"), QByteArray("Logged in as %1 via %2")),
                        QStringLiteral("Vkhod: %1, sposob %2"));
    first->table.insert(qMakePair(QByteArray("Auth"), QByteArray("password")),
                        QStringLiteral("parol"));
    install(first);
    QCOMPARE(text.tr(), QStringLiteral("Vkhod: alice, sposob parol"));

    // A later translator takes precedence, as after a language switch.
    auto *second = new TableTranslator;
    second->table.insert(qMakePair(QByteArray("Dialog"), QByteArray("Logged in as %1 via %2")),
                         QStringLiteral("Angemeldet als %1 mit %2"));
    second->table.insert(qMakePair(QByteArray("Auth"), QByteArray("password")),
                         QStringLiteral("Passwort"));
    install(second);
    QCOMPARE(text.tr(), QStringLiteral("Angemeldet als alice mit Passwort"));
    // Two translators are installed by now, and noTr() must pass both by.
    QCOMPARE(text.noTr(), QStringLiteral("Logged in as alice via password"));
}

void TestTranslatableText::isEqual_data()
{
    QTest::addColumn<TranslatableText>("a");
    QTest::addColumn<TranslatableText>("b");
    QTest::addColumn<bool>("equal");

    QTest::newRow("same") << tt("C", "S %1", {tt("A", "x")}) << tt("C", "S %1", {tt("A", "x")})
                          << true;
    // Both would show "S"; equality is about how a text is made up, not about what it displays.
    QTest::newRow("translatable flag differs")
        << TranslatableText(QByteArray(), "S") << TranslatableText::noTr("S") << false;
    QTest::newRow("context differs") << tt("C", "S") << tt("D", "S") << false;
    QTest::newRow("source differs") << tt("C", "S") << tt("C", "T") << false;
    QTest::newRow("argument count differs")
        << tt("C", "S %1", {tt("A", "x")}) << tt("C", "S %1") << false;
    // The difference sits two levels down, so the comparison must descend into the arguments of
    // arguments.
    QTest::newRow("nested argument differs")
        << tt("C", "S %1", {tt("A", "x", {TranslatableText::noTr("1")})})
        << tt("C", "S %1", {tt("A", "x", {TranslatableText::noTr("2")})}) << false;
    QTest::newRow("null and empty source are byte-equal")
        << TranslatableText(QByteArray(), QByteArray()) << TranslatableText(QByteArray(), "")
        << true;
}

void TestTranslatableText::isEqual()
{
    QFETCH(TranslatableText, a);
    QFETCH(TranslatableText, b);
    QFETCH(bool, equal);

    QCOMPARE(a.isEqual(b), equal);
    // Asked the other way round as well, since the result must not depend on which side is
    // compared.
    QCOMPARE(b.isEqual(a), equal);
}

void TestTranslatableText::copiesAreIndependent()
{
    TranslatableText a = tt("C", "first");
    TranslatableText b = a;
    QVERIFY(a.isEqual(b));
    // Assigning a new text to the copy must leave the original untouched, even if the two shared
    // data until then.
    b = TranslatableText::noTr("second");
    QCOMPARE(a.noTr(), QStringLiteral("first"));
    QCOMPARE(b.noTr(), QStringLiteral("second"));

    // The round trip through QVariant must keep the whole text, not just its displayed string.
    QVariant variant = QVariant::fromValue(a);
    QVERIFY(variant.value<TranslatableText>().isEqual(a));
}

// Creates a QCoreApplication, which the translators are installed on, without needing a display.
QTEST_GUILESS_MAIN(TestTranslatableText)
#include "tst_translatabletext.moc"
