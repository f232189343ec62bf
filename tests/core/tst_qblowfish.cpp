/*
 * Checks a Blowfish cipher that works on blocks of 8 bytes, against known vectors and at the edges
 * of its key, length and padding rules. Data goes in through encrypted(), and the result is
 * usually handed to a second object with the same key, so that decrypted() cannot lean on anything
 * the first one kept. Padding is off until setPaddingEnabled() is called, and both sides must
 * agree on it. Refused input shows as an empty array, which a caller cannot tell from an empty
 * clear text.
 */
#include "qblowfish.h"

#include <QtTest>

class TestQBlowfish : public QObject
{
    Q_OBJECT

private slots:
    void ecbVectors_data();
    void ecbVectors();
    void variableKeyLength_data();
    void variableKeyLength();
    void paddedRoundTrip_data();
    void paddedRoundTrip();
    void unpaddedLengthMustBeBlockMultiple();
    void emptyKeyWarnsOnEveryCall();
    void emptyInput();
    void decryptRejectsPartialBlocks();
    void badPaddingGivesEmpty_data();
    void badPaddingGivesEmpty();
    void wrongKeyFailsPadding();
    void keyBeyond72BytesIgnored();
};

// Eric Young's published electronic-codebook vectors: key, clear text, cipher text.
void TestQBlowfish::ecbVectors_data()
{
    QTest::addColumn<QByteArray>("key");
    QTest::addColumn<QByteArray>("clear");
    QTest::addColumn<QByteArray>("cipher");

    // Each entry is hex text of 16 digits, exactly one block, so the vectors work without padding.
    const char *const vectors[][3] = {
        {"0000000000000000", "0000000000000000", "4EF997456198DD78"},
        {"FFFFFFFFFFFFFFFF", "FFFFFFFFFFFFFFFF", "51866FD5B85ECB8A"},
        {"3000000000000000", "1000000000000001", "7D856F9A613063F2"},
        {"1111111111111111", "1111111111111111", "2466DD878B963C9D"},
        {"0123456789ABCDEF", "1111111111111111", "61F9C3802281B096"},
        {"1111111111111111", "0123456789ABCDEF", "7D0CC630AFDA1EC7"},
        {"FEDCBA9876543210", "0123456789ABCDEF", "0ACEAB0FC6A0A28D"},
        {"7CA110454A1A6E57", "01A1D6D039776742", "59C68245EB05282B"},
        {"0131D9619DC1376E", "5CD54CA83DEF57DA", "B1B8CC0B250F09A0"},
        {"07A1133E4A0B2686", "0248D43806F67172", "1730E5778BEA1DA4"},
        {"3849674C2602319E", "51454B582DDF440A", "A25E7856CF2651EB"},
        {"04B915BA43FEB5B6", "42FD443059577FA2", "353882B109CE8F1A"},
        {"0113B970FD34F2CE", "059B5E0851CF143A", "48F4D0884C379918"},
        {"0170F175468FB5E6", "0756D8E0774761D2", "432193B78951FC98"},
        {"43297FAD38E373FE", "762514B829BF486A", "13F04154D69D1AE5"},
        {"07A7137045DA2A16", "3BDD119049372802", "2EEDDA93FFD39C79"},
        {"04689104C2FD3B2F", "26955F6835AF609A", "D887E0393C2DA6E3"},
        {"37D06BB516CB7546", "164D5E404F275232", "5F99D04F5B163969"},
        {"1F08260D1AC2465E", "6B056E18759F5CCA", "4A057A3B24D3977B"},
        {"584023641ABA6176", "004BD6EF09176062", "452031C1E4FADA8E"},
        {"025816164629B007", "480D39006EE762F2", "7555AE39F59B87BD"},
        {"49793EBC79B3258F", "437540C8698F3CFA", "53C55F9CB49FC019"},
        {"4FB05E1515AB73A7", "072D43A077075292", "7A8E7BFA937E89A3"},
        {"49E95D6D4CA229BF", "02FE55778117F12A", "CF9C5D7A4986ADB5"},
        {"018310DC409B26D6", "1D9D5C5018F728C2", "D1ABB290658BC778"},
        {"1C587F1C13924FEF", "305532286D6F295A", "55CB3774D13EF201"},
        {"0101010101010101", "0123456789ABCDEF", "FA34EC4847B268B2"},
        {"1F1F1F1F0E0E0E0E", "0123456789ABCDEF", "A790795108EA3CAE"},
        {"E0FEE0FEF1FEF1FE", "0123456789ABCDEF", "C39E072D9FAC631D"},
        {"0000000000000000", "FFFFFFFFFFFFFFFF", "014933E0CDAFF6E4"},
        {"FFFFFFFFFFFFFFFF", "0000000000000000", "F21E9A77B71C49BC"},
        {"0123456789ABCDEF", "0000000000000000", "245946885754369A"},
        {"FEDCBA9876543210", "FFFFFFFFFFFFFFFF", "6B5C5A9C5D9E0A5A"},
    };
    for (const auto &v : vectors) {
        // The row name needs both parts, because keys repeat: 0123456789ABCDEF stands in the table
        // with two different clear texts.
        QTest::newRow(QByteArray(v[0]) + "/" + v[1])
            << QByteArray::fromHex(v[0]) << QByteArray::fromHex(v[1]) << QByteArray::fromHex(v[2]);
    }
}

void TestQBlowfish::ecbVectors()
{
    QFETCH(QByteArray, key);
    QFETCH(QByteArray, clear);
    QFETCH(QByteArray, cipher);

    QBlowfish encoder(key);
    QCOMPARE(encoder.encrypted(clear).toHex(), cipher.toHex());
    QBlowfish decoder(key);
    QCOMPARE(decoder.decrypted(cipher).toHex(), clear.toHex());
}

// Eric Young's set for keys of 1 to 24 bytes, all enciphering FEDCBA9876543210.
void TestQBlowfish::variableKeyLength_data()
{
    QTest::addColumn<int>("keyLength");
    QTest::addColumn<QByteArray>("cipher");

    const QByteArray expected[] = {
        "F9AD597C49DB005E", "E91D21C1D961A6D6", "E9C2B70A1BC65CF3", "BE1E639408640F05",
        "B39E44481BDB1E6E", "9457AA83B1928C0D", "8BB77032F960629D", "E87A244E2CC85E82",
        "15750E7A4F4EC577", "122BA70B3AB64AE0", "3A833C9AFFC537F6", "9409DA87A90F6BF2",
        "884F80625060B8B4", "1F85031C19E11968", "79D9373A714CA34F", "93142887EE3BE15C",
        "03429E838CE2D14B", "A4299E27469FF67B", "AFD5AED1C1BC96A8", "10851C0E3858DA9F",
        "E6F51ED79B9DB21F", "64A6E14AFD36B46F", "80C7D7D45A5479AD", "05044B62FA52D080",
    };
    // The entry for a key of n bytes is at index n - 1, so the table and this bound must grow
    // together.
    for (int length = 1; length <= 24; ++length)
        QTest::newRow(qPrintable(QString::number(length))) << length << expected[length - 1];
}

void TestQBlowfish::variableKeyLength()
{
    QFETCH(int, keyLength);
    QFETCH(QByteArray, cipher);

    // Shorter keys are prefixes of this one: length 3 gives F0 E1 D2.
    const QByteArray key =
        QByteArray::fromHex("F0E1D2C3B4A5968778695A4B3C2D1E0F0011223344556677").left(keyLength);
    QBlowfish blowfish(key);
    // The table is in upper case and toHex() writes lower case, so the expected text goes through
    // fromHex() and back to make the two comparable.
    QCOMPARE(blowfish.encrypted(QByteArray::fromHex("FEDCBA9876543210")).toHex(),
             QByteArray::fromHex(cipher).toHex());
}

void TestQBlowfish::paddedRoundTrip_data()
{
    QTest::addColumn<QByteArray>("clear");
    QTest::addColumn<QByteArray>("padding");

    // Each padding byte holds the number of bytes added: 1 byte of text needs 7 more to fill the
    // block, so 0x07 is written seven times.
    QTest::newRow("1 byte") << QByteArray("x") << QByteArray(7, '\x07');
    QTest::newRow("5 bytes") << QByteArray("hello") << QByteArray(3, '\x03');
    QTest::newRow("7 bytes") << QByteArray("1234567") << QByteArray(1, '\x01');
    // Text that already fills its blocks still gets padding, 8 bytes becoming 16. Without it the
    // last text byte would be read as a padding count.
    QTest::newRow("8 bytes get a whole block") << QByteArray("12345678") << QByteArray(8, '\x08');
    // The text ends in two 0x01 bytes followed by three 0x03 bytes. Removal must go by the final
    // byte, take three and stop, leaving the 0x01 bytes in place.
    QTest::newRow("binary ending in a padding-like byte")
        << QByteArray("abc\x01\x01", 5) << QByteArray(3, '\x03');
    QTest::newRow("17 bytes") << QByteArray(17, '\xff') << QByteArray(7, '\x07');
}

void TestQBlowfish::paddedRoundTrip()
{
    QFETCH(QByteArray, clear);
    QFETCH(QByteArray, padding);

    QBlowfish encoder("per-server key");
    encoder.setPaddingEnabled(true);
    QVERIFY(encoder.isPaddingEnabled());
    const QByteArray cipher = encoder.encrypted(clear);
    QCOMPARE(cipher.size(), clear.size() + padding.size());

    QBlowfish decoder("per-server key");
    decoder.setPaddingEnabled(true);
    QCOMPARE(decoder.decrypted(cipher), clear);

    // the padding bytes are really there, enciphered like the rest
    QBlowfish raw("per-server key");
    // Padding is left off for this object, so the tail comes back instead of being removed:
    // "hello" returns with three 0x03 bytes behind it.
    QCOMPARE(raw.decrypted(cipher), clear + padding);
}

void TestQBlowfish::unpaddedLengthMustBeBlockMultiple()
{
    QBlowfish blowfish("key");
    QVERIFY(!blowfish.isPaddingEnabled());
    // The expected message has to be announced before the call that causes it. The test also fails
    // if the message does not come, so this line checks the warning as well as hiding it.
    QTest::ignoreMessage(QtWarningMsg, "Cannot encrypt. Clear-text length is not a multiple of 8 "
                                       "and padding is not enabled.");
    QVERIFY(blowfish.encrypted("hello").isEmpty());
    // A refusal leaves the object usable, and without padding 8 bytes stay 8.
    QCOMPARE(blowfish.encrypted("12345678").size(), 8);
}

void TestQBlowfish::emptyKeyWarnsOnEveryCall()
{
    // Braces are needed: with parentheses the line would declare a function instead of an object.
    QBlowfish blowfish{QByteArray()};
    blowfish.setPaddingEnabled(true);
    // One announcement covers one message, so it is repeated before each call. The failed key
    // set-up must be tried and reported again, not remembered silently.
    QTest::ignoreMessage(QtWarningMsg, "Cannot init. Key is empty.");
    QVERIFY(blowfish.encrypted("secret").isEmpty());
    QTest::ignoreMessage(QtWarningMsg, "Cannot init. Key is empty.");
    QVERIFY(blowfish.encrypted("secret").isEmpty());
    QTest::ignoreMessage(QtWarningMsg, "Cannot init. Key is empty.");
    // Eight bytes are a whole block, so the length cannot be the reason for the empty result.
    QVERIFY(blowfish.decrypted(QByteArray(8, 'x')).isEmpty());
}

void TestQBlowfish::emptyInput()
{
    QBlowfish blowfish("key");
    blowfish.setPaddingEnabled(true);
    // Empty input is the exception to the whole-block rule: it stays empty and does not become
    // eight 0x08 bytes.
    QVERIFY(blowfish.encrypted(QByteArray()).isEmpty());
    QVERIFY(blowfish.decrypted(QByteArray()).isEmpty());
    // an empty key is not even looked at when there is nothing to do
    QBlowfish keyless{QByteArray()};
    QVERIFY(keyless.encrypted(QByteArray()).isEmpty());
}

void TestQBlowfish::decryptRejectsPartialBlocks()
{
    QBlowfish encoder("key");
    const QByteArray cipher = encoder.encrypted(QByteArray(16, 'a'));
    QCOMPARE(cipher.size(), 16);
    QBlowfish decoder("key");
    // Twelve bytes hold one complete block and 4 spare ones. The complete block is not returned on
    // its own; the whole input is refused.
    QVERIFY(decoder.decrypted(cipher.left(12)).isEmpty());
    QVERIFY(decoder.decrypted(cipher.left(1)).isEmpty());
    QCOMPARE(decoder.decrypted(cipher), QByteArray(16, 'a'));
}

// Blocks whose deciphered tail is written directly, to reach each padding rule.
void TestQBlowfish::badPaddingGivesEmpty_data()
{
    QTest::addColumn<QByteArray>("plainBlocks");
    // Needed beside the expected text because a valid block of nothing but padding also gives an
    // empty result.
    QTest::addColumn<bool>("accepted");
    QTest::addColumn<QByteArray>("expected");

    // The length is given because the text holds a zero byte, at which a plain C string would end
    // after 7 bytes.
    QTest::newRow("last byte 0 removes nothing")
        << QByteArray("abcdefg\0", 8) << true << QByteArray("abcdefg\0", 8);
    // The last byte asks for three bytes of 0x03, but the tail is 02 01 03.
    QTest::newRow("inconsistent tail")
        << QByteArray("abcde\x02\x01\x03", 8) << false << QByteArray();
    // Nine bytes are claimed where only 8 exist.
    QTest::newRow("padding longer than the text")
        << QByteArray(7, 'a') + '\x09' << false << QByteArray();
    QTest::newRow("padding of 255") << QByteArray(7, 'a') + '\xff' << false << QByteArray();
    // A count above the block size is accepted as long as it fits the data and the tail agrees: 16
    // bytes less 10 leave 6.
    QTest::newRow("padding over two blocks")
        << QByteArray(6, 'a') + QByteArray(10, '\x0a') << true << QByteArray(6, 'a');
    QTest::newRow("a whole block of padding only")
        << QByteArray(8, '\x08') << true << QByteArray("");
}

void TestQBlowfish::badPaddingGivesEmpty()
{
    QFETCH(QByteArray, plainBlocks);
    QFETCH(bool, accepted);
    QFETCH(QByteArray, expected);

    QBlowfish encoder("key");
    // Padding is off here, so the chosen tail is enciphered as it stands, with nothing added
    // behind it.
    const QByteArray cipher = encoder.encrypted(plainBlocks);
    QCOMPARE(cipher.size(), plainBlocks.size());

    QBlowfish decoder("key");
    decoder.setPaddingEnabled(true);
    const QByteArray clear = decoder.decrypted(cipher);
    QCOMPARE(clear, expected);
    QCOMPARE(clear.isEmpty(), !accepted || expected.isEmpty());
}

void TestQBlowfish::wrongKeyFailsPadding()
{
    QBlowfish encoder("right key");
    encoder.setPaddingEnabled(true);
    const QByteArray cipher = encoder.encrypted("canary-pw-7f3a");

    int accepted = 0;
    // The keys are fixed, so the number accepted is the same on each run.
    for (int i = 0; i < 50; ++i) {
        QBlowfish decoder("wrong key " + QByteArray::number(i));
        decoder.setPaddingEnabled(true);
        const QByteArray clear = decoder.decrypted(cipher);
        QVERIFY(clear != "canary-pw-7f3a");
        // A wrong key is noticed only through a tail that breaks the padding rules. A last byte of
        // 1 passes by itself, and so does 0, which removes nothing, so a non-empty result does not
        // prove the key right.
        if (!clear.isEmpty())
            ++accepted;
    }
    // a random tail passes as padding about once in 256 tries
    QVERIFY2(accepted <= 3, qPrintable(QString::number(accepted)));
}

void TestQBlowfish::keyBeyond72BytesIgnored()
{
    QByteArray longKey;
    // 37 is odd, so i * 37 + 11 does not repeat a byte value within 256 steps, and the 100 key
    // bytes all differ.
    for (int i = 0; i < 100; ++i)
        longKey.append(static_cast<char>(i * 37 + 11));
    const QByteArray clear = "0123456789abcdef";

    QBlowfish full(longKey);
    // Blowfish mixes the key into 18 subkeys of 4 bytes, 72 in all. The 71-byte key starts over
    // one byte early, putting 11 where the long key has 78, so its cipher text must differ. The
    // pair of checks fixes the limit at exactly 72.
    QBlowfish first72(longKey.left(72));
    QBlowfish first71(longKey.left(71));
    const QByteArray cipher = full.encrypted(clear);
    QCOMPARE(cipher.size(), 16);
    QCOMPARE(first72.encrypted(clear), cipher);
    QVERIFY(first71.encrypted(clear) != cipher);
}

QTEST_GUILESS_MAIN(TestQBlowfish)
#include "tst_qblowfish.moc"
