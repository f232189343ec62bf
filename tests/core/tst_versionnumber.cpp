/*
 * Pins down how VersionNumber stores, compares, trims and parses lists of integer segments. Most
 * tests are table driven: a _data function lists inputs with exact results, and the function of
 * the same name builds the objects from each row and checks them. Two ideas of equality run
 * through the tables: compare() tells 6.1 from 6.1.0, while comparing after normalized() treats
 * them as the same version. The tests share no state and can run in any order.
 */
#include "versionnumber.h"

#include <QtTest>

class TestVersionNumber : public QObject
{
    Q_OBJECT

private slots:
    void construction();
    void compare_data();
    void compare();
    void normalizedCompare_data();
    void normalizedCompare();
    void normalized_data();
    void normalized();
    void fromString_data();
    void fromString();
    void emptyTextLeavesSuffixIndexAlone();
    void isPrefixOf_data();
    void isPrefixOf();
    void commonPrefix_data();
    void commonPrefix();
};

// A default object is null: it has no segments and an empty text, yet its major version reads as
// 0.
void TestVersionNumber::construction()
{
    QVERIFY(VersionNumber().isNull());
    QCOMPARE(VersionNumber().majorVersion(), 0);
    QCOMPARE(VersionNumber().toString(), QString());
    QCOMPARE(VersionNumber(7).segments(), QList<int>({7}));
    QCOMPARE(VersionNumber(6, 1).segments(), QList<int>({6, 1}));
    QCOMPARE(VersionNumber(QList<int>{1, 2, 3, 4}).segmentCount(), 4);

    const VersionNumber v(5, 0, 12);
    QCOMPARE(v.majorVersion(), 5);
    QCOMPARE(v.minorVersion(), 0);
    QCOMPARE(v.microVersion(), 12);
    QCOMPARE(v.toString(), QStringLiteral("5.0.12"));

    const VersionNumber shortOne(5, 1);
    // Reading past the end gives 0 rather than an error, and so does a negative index. A result of
    // 0 therefore doesn't show that the segment exists; segmentCount() does.
    QCOMPARE(shortOne.microVersion(), 0);
    QCOMPARE(shortOne.segmentAt(5), 0);
    QCOMPARE(shortOne.segmentAt(-1), 0);
    // Negative segments are kept as they are, so the minus sign here is part of the first number.
    QCOMPARE(VersionNumber(-3, 2).toString(), QStringLiteral("-3.2"));
}

// The expected values are exact, not just signs. At the first differing segment the result is a's
// segment minus b's. If one list ends first, the longer one's next segment decides, with its sign
// turned when b is the longer one, and a next segment of 0 counts as 1.
void TestVersionNumber::compare_data()
{
    QTest::addColumn<QList<int>>("a");
    QTest::addColumn<QList<int>>("b");
    QTest::addColumn<int>("expected");

    // b goes on with 2, so the result is -2.
    QTest::newRow("shorter loses") << QList<int>{5} << QList<int>{5, 2} << -2;
    QTest::newRow("longer wins by its next segment") << QList<int>{5, 2} << QList<int>{5} << 2;
    // The extra 0 counts as 1, so 6.1.0 ranks above 6.1 and the two are never equal without
    // normalizing.
    QTest::newRow("extra zero counts") << QList<int>{6, 1, 0} << QList<int>{6, 1} << 1;
    QTest::newRow("missing zero counts") << QList<int>{6, 1} << QList<int>{6, 1, 0} << -1;
    QTest::newRow("third segment") << QList<int>{5, 0, 1} << QList<int>{5, 0} << 1;
    // 1 - 4 = -3; the 9 behind it plays no part.
    QTest::newRow("first difference") << QList<int>{6, 1, 9} << QList<int>{6, 4} << -3;
    QTest::newRow("major decides") << QList<int>{7} << QList<int>{5, 9, 9} << 2;
    QTest::newRow("equal") << QList<int>{5, 0, 12} << QList<int>{5, 0, 12} << 0;
    QTest::newRow("both null") << QList<int>{} << QList<int>{} << 0;
    // Null ranks below a version made of a single 0, by the same rule for an extra zero.
    QTest::newRow("null against zero") << QList<int>{} << QList<int>{0} << -1;
    // The true difference is 4294967295, which an int cannot hold, so the result is capped at
    // INT_MAX.
    QTest::newRow("no overflow on extreme segments")
        << QList<int>{INT_MAX} << QList<int>{INT_MIN} << INT_MAX;
    // The longer side normally wins, but a negative next segment makes it the smaller one.
    // Negating INT_MIN gives 2147483648, one more than INT_MAX, so this is capped as well.
    QTest::newRow("no overflow negating the next segment")
        << QList<int>{1} << QList<int>{1, INT_MIN} << INT_MAX;
}

void TestVersionNumber::compare()
{
    QFETCH(QList<int>, a);
    QFETCH(QList<int>, b);
    QFETCH(int, expected);

    QCOMPARE(VersionNumber::compare(VersionNumber(a), VersionNumber(b)), expected);
}

// The rows read like version checks in use: both texts are parsed and stripped of trailing zeros
// first, so "7" and "7.0" both become {7}.
void TestVersionNumber::normalizedCompare_data()
{
    QTest::addColumn<QString>("a");
    QTest::addColumn<QString>("b");
    QTest::addColumn<int>("sign");

    QTest::newRow("7 equals 7.0") << "7"
                                  << "7.0" << 0;
    QTest::newRow("6.1 equals 6.1.0") << "6.1"
                                      << "6.1.0" << 0;
    QTest::newRow("5.0.12 above 5") << "5.0.12"
                                    << "5" << 1;
    QTest::newRow("5.0.12 below 5.1") << "5.0.12"
                                      << "5.1" << -1;
    QTest::newRow("5.0 at least 5.0") << "5.0.0"
                                      << "5.0" << 0;
    QTest::newRow("4.9 below 5.0") << "4.9"
                                   << "5.0" << -1;
}

void TestVersionNumber::normalizedCompare()
{
    QFETCH(QString, a);
    QFETCH(QString, b);
    QFETCH(int, sign);

    const int result = VersionNumber::compare(VersionNumber::fromString(a).normalized(),
                                              VersionNumber::fromString(b).normalized());
    // Reduces the result to -1, 0 or 1, because compare() returns differences of any size and only
    // the direction matters here.
    QCOMPARE((result > 0) - (result < 0), sign);
}

// Only zeros at the end go; one between other segments holds its place. wasNormalized describes
// the input, before trimming.
void TestVersionNumber::normalized_data()
{
    QTest::addColumn<QList<int>>("segments");
    QTest::addColumn<QList<int>>("expected");
    QTest::addColumn<bool>("wasNormalized");

    QTest::newRow("trailing zeros") << QList<int>{5, 0, 0} << QList<int>{5} << false;
    // Nothing is left of 0.0, so it becomes null, the same as a version without segments.
    QTest::newRow("all zeros") << QList<int>{0, 0} << QList<int>{} << false;
    QTest::newRow("inner zero stays") << QList<int>{5, 0, 1} << QList<int>{5, 0, 1} << true;
    QTest::newRow("null") << QList<int>{} << QList<int>{} << true;
}

void TestVersionNumber::normalized()
{
    QFETCH(QList<int>, segments);
    QFETCH(QList<int>, expected);
    QFETCH(bool, wasNormalized);

    const VersionNumber version(segments);
    QCOMPARE(version.isNormalized(), wasNormalized);
    const VersionNumber result = version.normalized();
    QCOMPARE(result.segments(), expected);
    QVERIFY(result.isNormalized());
    QCOMPARE(result.isNull(), expected.isEmpty());
    if (expected.isEmpty())
        QCOMPARE(result.toString(), QString());
    // normalized() returns a new object and must leave the one it was called on unchanged.
    QCOMPARE(version.segments(), segments);
}

// suffixIndex is the position of the first character that was not taken into a segment. It equals
// the text's length when everything was parsed, as with "5.1" and 3.
void TestVersionNumber::fromString_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QList<int>>("expected");
    QTest::addColumn<int>("suffixIndex");

    QTest::newRow("two segments") << "5.1" << QList<int>{5, 1} << 3;
    // "7.0.2" takes positions 0 to 4, so the suffix "-rc" starts at 5.
    QTest::newRow("suffix after three") << "7.0.2-rc" << QList<int>{7, 0, 2} << 5;
    QTest::newRow("build number") << "7.0.2.26257" << QList<int>{7, 0, 2, 26257} << 11;
    // White space in front of a number is skipped and counted, so all five characters are used up.
    QTest::newRow("white space before segments") << " 6. 1" << QList<int>{6, 1} << 5;
    QTest::newRow("tab and newline") << "\t\n4.\r2" << QList<int>{4, 2} << 6;
    // A dot belongs to the version only when a number follows. Here it is left to the suffix, and
    // the index stays at 1, right after the 5.
    QTest::newRow("trailing dot") << "5." << QList<int>{5} << 1;
    QTest::newRow("dot then letter") << "5.x" << QList<int>{5} << 1;
    QTest::newRow("double dot") << "5..1" << QList<int>{5} << 1;
    QTest::newRow("starts with letter") << "v5.1" << QList<int>{} << 0;
    // Blanks with no number behind them are not consumed, so the index is 0 and not 3.
    QTest::newRow("only blanks") << "   " << QList<int>{} << 0;
    QTest::newRow("leading zeros") << "007.01" << QList<int>{7, 1} << 6;
    // Together with the next row this sets the limit for ten digits: 2147483639 is accepted and
    // 2147483640 is refused, although INT_MAX is 2147483647.
    QTest::newRow("ten digits too big") << "2147483640" << QList<int>{} << 0;
    QTest::newRow("ten digits just fitting") << "2147483639" << QList<int>{2147483639} << 10;
    QTest::newRow("overflow drops only the segment") << "6.1.99999999999" << QList<int>{6, 1} << 3;
    // Parsing ends at the number that is too big. The ".1" behind it is not picked up, as that
    // would turn the text into 6.1.
    QTest::newRow("overflow stops the parse") << "6.9999999999.1" << QList<int>{6} << 1;
}

void TestVersionNumber::fromString()
{
    QFETCH(QString, text);
    QFETCH(QList<int>, expected);
    QFETCH(int, suffixIndex);

    // No row expects -42, so a suffix index that was never written would show up.
    int suffix = -42;
    QCOMPARE(VersionNumber::fromString(text, &suffix).segments(), expected);
    QCOMPARE(suffix, suffixIndex);
    // The index pointer is optional, and leaving it out must not change the segments.
    QCOMPARE(VersionNumber::fromString(text).segments(), expected);
}

// With empty text the index is not written at all, whereas text of blanks sets it to 0. A caller
// that reads the index has to initialize it.
void TestVersionNumber::emptyTextLeavesSuffixIndexAlone()
{
    int suffix = -42;
    QVERIFY(VersionNumber::fromString(QString(), &suffix).isNull());
    QCOMPARE(suffix, -42);
    QVERIFY(VersionNumber::fromString(QLatin1String(""), &suffix).isNull());
    QCOMPARE(suffix, -42);
}

// Segments are compared as stored, without normalizing. Null has nothing that could differ, so it
// is a prefix of every version in the table, itself included.
void TestVersionNumber::isPrefixOf_data()
{
    QTest::addColumn<QList<int>>("a");
    QTest::addColumn<QList<int>>("b");
    QTest::addColumn<bool>("expected");

    QTest::newRow("null is prefix") << QList<int>{} << QList<int>{6, 1} << true;
    QTest::newRow("null of null") << QList<int>{} << QList<int>{} << true;
    QTest::newRow("leading segments") << QList<int>{6} << QList<int>{6, 1} << true;
    QTest::newRow("itself") << QList<int>{6, 1} << QList<int>{6, 1} << true;
    QTest::newRow("longer is not") << QList<int>{6, 1} << QList<int>{6} << false;
    QTest::newRow("different") << QList<int>{6, 2} << QList<int>{6, 1, 0} << false;
}

void TestVersionNumber::isPrefixOf()
{
    QFETCH(QList<int>, a);
    QFETCH(QList<int>, b);
    QFETCH(bool, expected);

    QCOMPARE(VersionNumber(a).isPrefixOf(VersionNumber(b)), expected);
}

// The result ends at the first difference or with the shorter list: 6.1.2 and 6.1.5 share 6.1.
// When even the first segments differ, it is null.
void TestVersionNumber::commonPrefix_data()
{
    QTest::addColumn<QList<int>>("a");
    QTest::addColumn<QList<int>>("b");
    QTest::addColumn<QList<int>>("expected");

    QTest::newRow("shared start") << QList<int>{6, 1, 2} << QList<int>{6, 1, 5} << QList<int>{6, 1};
    QTest::newRow("shorter whole") << QList<int>{6, 1} << QList<int>{6, 1, 0} << QList<int>{6, 1};
    QTest::newRow("first differs") << QList<int>{5, 1} << QList<int>{6, 1} << QList<int>{};
    QTest::newRow("with null") << QList<int>{} << QList<int>{6} << QList<int>{};
}

void TestVersionNumber::commonPrefix()
{
    QFETCH(QList<int>, a);
    QFETCH(QList<int>, b);
    QFETCH(QList<int>, expected);

    const VersionNumber prefix = VersionNumber::commonPrefix(VersionNumber(a), VersionNumber(b));
    QCOMPARE(prefix.segments(), expected);
    QCOMPARE(prefix.isNull(), expected.isEmpty());
}

QTEST_GUILESS_MAIN(TestVersionNumber)
#include "tst_versionnumber.moc"
