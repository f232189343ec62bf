/*
 * Tests TokenUtil from the search for driver files to a finished signature, on SoftHSM tokens
 * behind a shim module. TokenBench supplies tokens, shim and a driver link. Building the first
 * TokenUtil searches the folders and loads what it finds into static contexts, which further
 * instances share and the last one unloads. After that the order counts: enumerateTokens() before
 * anything about a token, the certificates before setCertNumber(), and setUserPin() with
 * tryToLogin() before signData(). The results are numbers with 0 for success; the tests pin them
 * together with the log lines, the state left in output arguments and the number of calls that
 * reached the module.
 */
#include "logcapture.h"
#include "shimmodule.h"
#include "softhsmtokens.h"
#include "tokenbench.h"
#include "tokenutil.h"

#include <openssl/cms.h>
#include <openssl/objects.h>
#include <openssl/x509.h>

#include <QtTest>

#include <algorithm>
#include <memory>
#include <type_traits>

using Tokens = QList<SoftHsmTokens::Token>;
// Lets a whole set of tokens with their certificates be one column of certificateNames_data().
Q_DECLARE_METATYPE(Tokens)

static_assert(!std::is_copy_constructible_v<
                  TokenUtil::Context> && !std::is_copy_assignable_v<TokenUtil::Context>,
              "a copy of a context would unload and free its module twice");

namespace {

// Distinctive enough that finding it in the log can only mean that the PIN was written there.
const char *const WrongPin = "canary-wrong-pin-3b7e";

// Keeps order, duplicates and empty entries, which the tests compare, and reads the strings as
// UTF-8, which names such as "Jürgen Groß" need.
QStringList toStrings(const std::vector<std::string> &list)
{
    QStringList result;
    for (const std::string &entry : list)
        result << QString::fromStdString(entry);
    return result;
}

} // namespace

class TestTokenUtil : public QObject
{
    Q_OBJECT

private slots:
    void cleanup();
    void search_data();
    void search();
    void loadUnloadReload();
    void contextMovedUnloadsOnce();
    void tokenListing();
    void tokenPluggedInLater();
    void tokenWithoutMechanisms();
    void slotListRefusedLeavesTokensUnsupported();
    void slotListRefusedToLibp11();
    void certificateNames_data();
    void certificateNames();
    void loginAndPin();
    void signature();
    void signingRefusedByTheCard();
    void twoUtilitiesAtOnce();
};

// QtTest calls this after each test function and each data row. The locals of the test are
// destroyed by then, so a utility still counted here has been leaked.
void TestTokenUtil::cleanup()
{
    // Every test leaves the modules unloaded, or the next one would find them loaded.
    QCOMPARE(TokenUtil::instanceCount, 0);
    QVERIFY(!TokenUtil::isContextEnumerated);
    QVERIFY(TokenUtil::contexts.empty());
}

// `files` are the links to create, as folder and name; `found` is the expected result, in order.
void TestTokenUtil::search_data()
{
    QTest::addColumn<QStringList>("files");
    QTest::addColumn<QStringList>("found");

    QTest::newRow("first folder wins") << QStringList{"1/opensc-pkcs11.so", "2/opensc-pkcs11.so"}
                                       << QStringList{"1/opensc-pkcs11.so"};
    QTest::newRow("later folder when the first lacks it")
        << QStringList{"2/opensc-pkcs11.so", "3/opensc-pkcs11.so"}
        << QStringList{"2/opensc-pkcs11.so"};
    // The library's list of names decides the order, and the folders matter only within one name:
    // the result runs through folders 3, 2, 1 and 1, although 1 is searched first for each name.
    QTest::newRow("order of the names, not of the folders")
        << QStringList{"1/opensc-pkcs11.so", "1/libtpm2_pkcs11.so", "2/libjcPKCS11-2.so",
                       "3/librtpkcs11ecp.so"}
        << QStringList{"3/librtpkcs11ecp.so", "2/libjcPKCS11-2.so", "1/libtpm2_pkcs11.so",
                       "1/opensc-pkcs11.so"};
    // A name has to match in full and lie directly in the folder. A version suffix, an unlisted
    // module and a subfolder each rule a file out.
    QTest::newRow("other names are no drivers")
        << QStringList{"1/libsofthsm2.so", "2/opensc-pkcs11.so.1", "3/pkcs11/opensc-pkcs11.so"}
        << QStringList();
    QTest::newRow("nothing") << QStringList() << QStringList();
}

void TestTokenUtil::search()
{
    QFETCH(QStringList, files);
    QFETCH(QStringList, found);

    TokenBench bench;
    // Started without tokens, as only the search is of interest here.
    QVERIFY2(bench.start({}), qPrintable(bench.errorString()));
    QTemporaryDir root;
    std::vector<std::string> folders;
    for (const char *name : {"1", "2", "3"}) {
        QVERIFY(QDir(root.path()).mkpath(QString::fromLatin1(name)));
        folders.push_back(root.filePath(QString::fromLatin1(name)).toStdString() + "/");
    }
    for (const QString &file : files) {
        // Some rows name a subfolder, which does not exist yet.
        QVERIFY(QDir(root.path()).mkpath(QFileInfo(root.filePath(file)).path()));
        // Any name can stand for a driver, since all of them link to the shim. The library must
        // report the path of the link and not of its target.
        QVERIFY(QFile::link(ShimModule::path(), root.filePath(file)));
    }
    // Has to come before the utility is built, because the constructor does the searching.
    TokenUtil::setLibraryFoldersForTesting(folders);

    LogCapture log;
    TokenUtil util;
    QStringList expected;
    for (const QString &file : found)
        expected << root.filePath(file);
    // Compared as a list, so a wrong order fails as well as a wrong file.
    QCOMPARE(toStrings(TokenUtil::foundLibraries), expected);
    int count = -1;
    if (found.isEmpty()) {
        QCOMPARE(log.linesContaining(QStringLiteral("No smartcard drivers found")).size(), 1);
        // Without any module the answer is 7 and the count is left alone, hence the -1. With a
        // module but no token it is 2 and the count becomes 0, see tokenPluggedInLater().
        QCOMPARE(util.enumerateTokens(count), 7);
        QCOMPARE(count, -1);
    } else {
        QCOMPARE(log.linesContaining(QStringLiteral("Found drivers for smartcards : ")).size(), 1);
        // The paths share one line, each followed by a space. Including the space keeps a path
        // from matching the beginning of a longer one.
        for (const QString &path : expected)
            QCOMPARE(log.linesContaining(path + QLatin1Char(' ')).size(), 1);
    }
}

// Follows the shared module through its life by counting the calls that start and finish it:
// loaded by the first utility, kept while one is left, finished with the last and loaded afresh by
// the next.
void TestTokenUtil::loadUnloadReload()
{
    TokenBench bench;
    QVERIFY2(bench.start({{QStringLiteral("alpha"), {}}}), qPrintable(bench.errorString()));
    ShimModule &shim = bench.shim();

    // Held by pointer so that the test can destroy it in the middle.
    auto first = std::make_unique<TokenUtil>();
    QVERIFY(TokenUtil::isContextEnumerated);
    QCOMPARE(TokenUtil::contexts.size(), size_t(1));
    QCOMPARE(shim.calls("C_Initialize"), 1);
    {
        // A second utility shares the loaded module and leaves it loaded.
        TokenUtil second;
        QCOMPARE(TokenUtil::instanceCount, 2);
        int count = 0;
        QCOMPARE(second.enumerateTokens(count), 0);
        QCOMPARE(count, 1);
    }
    QCOMPARE(shim.calls("C_Initialize"), 1);
    QCOMPARE(shim.calls("C_Finalize"), 0);
    // The last instance goes, and only now is the module finished.
    first.reset();
    QCOMPARE(shim.calls("C_Finalize"), 1);
    QVERIFY(!TokenUtil::isContextEnumerated);

    // The next one searches and loads again.
    QFile::remove(bench.driverPath());
    // The same module under another driver name. If the next utility reused the earlier search, it
    // would report the old path.
    QVERIFY(QFile::link(ShimModule::path(),
                        QDir(bench.folderPath()).filePath(QStringLiteral("libtpm2_pkcs11.so"))));
    {
        TokenUtil again;
        QCOMPARE(
            toStrings(TokenUtil::foundLibraries),
            QStringList{QDir(bench.folderPath()).filePath(QStringLiteral("libtpm2_pkcs11.so"))});
        QCOMPARE(shim.calls("C_Initialize"), 2);
        int count = 0;
        QCOMPARE(again.enumerateTokens(count), 0);
        QCOMPARE(count, 1);
    }
    QCOMPARE(shim.calls("C_Finalize"), 2);
}

// A context owns its module, so moving it must hand the module on: the source turns invalid, the
// target works, and of the three contexts in the scope just one finishes the module.
void TestTokenUtil::contextMovedUnloadsOnce()
{
    TokenBench bench;
    QVERIFY2(bench.start({{QStringLiteral("alpha"), {}}}), qPrintable(bench.errorString()));
    {
        TokenUtil::Context first =
            TokenUtil::Context::createContext(bench.driverPath().toStdString());
        QVERIFY(first.isValid());
        TokenUtil::Context second(std::move(first));
        // Looking at a moved-from context is intended here. It must know that it holds nothing, or
        // its destructor would unload the module a second time.
        QVERIFY(!first.isValid());
        QVERIFY(second.isValid());
        QCOMPARE(second.path, bench.driverPath().toStdString());
        std::vector<TokenUtil::Token> found = second.getTokens();
        QCOMPARE(found.size(), size_t(1));

        TokenUtil::Context third;
        // Assignment is a path of its own: the target exists already, here as an empty context,
        // and has to take over both module and validity.
        third = std::move(second);
        QVERIFY(third.isValid());
        QVERIFY(!second.isValid());
        QCOMPARE(bench.shim().calls("C_Initialize"), 1);
    }
    QCOMPARE(bench.shim().calls("C_Finalize"), 1);

    LogCapture log;
    // A file that cannot be loaded gives an invalid context and one log line.
    TokenUtil::Context missing = TokenUtil::Context::createContext("/nonexistent/opensc-pkcs11.so");
    QVERIFY(!missing.isValid());
    QCOMPARE(log.linesContaining(
                    QStringLiteral("libP11 : Unable to load /nonexistent/opensc-pkcs11.so to "
                                   "pkcs11 context"))
                 .size(),
             1);
}

// Covers the list of tokens and the current token, including an index past the end and two slots
// that cannot be told apart by name.
void TestTokenUtil::tokenListing()
{
    TokenBench bench;
    QVERIFY2(bench.start({{QStringLiteral("alpha"), {}}, {QStringLiteral("beta"), {}}}),
             qPrintable(bench.errorString()));
    auto util = std::make_unique<TokenUtil>();
    // Starts at -1 so that the 2 must have been written by the call.
    int count = -1;
    // SoftHSM2's spare slot holds an uninitialised token, which is not listed.
    QCOMPARE(util->enumerateTokens(count), 0);
    QCOMPARE(count, 2);
    const QStringList names = toStrings(util->getTokensList());
    QCOMPARE(names.size(), 2);
    for (const QString &name : names)
        QVERIFY2(name.startsWith(QLatin1String("SoftHSM slot ID 0x")), qPrintable(name));
    QVERIFY(names.at(0) != names.at(1));
    QVERIFY(util->isTokenSupported(0));
    QVERIFY(util->isTokenSupported(1));
    // With two tokens the indices are 0 and 1. One past the end is answered with false.
    QVERIFY(!util->isTokenSupported(2));
    QVERIFY(!util->isCurrentTokenMsToken());
    // No token has been chosen yet, so enumeration itself must have made one current.
    QCOMPARE(QString::fromStdString(util->getDriverPath()), bench.driverPath());

    // A wrong index is refused with 3 and also leaves no current token, rather than keeping the
    // previous one. The block below checks what the other calls do in that state.
    QCOMPARE(util->setCurrentToken(2), 3);
    {
        LogCapture log;
        QCOMPARE(util->getDriverPath(), std::string());
        QCOMPARE(log.linesContaining(QStringLiteral("Token-lib : Current token unavailable or "
                                                    "broken, return empty driver path"))
                     .size(),
                 1);
        // Starts with an entry to show that the list is emptied even when the call fails.
        std::vector<std::string> certificates{"kept?"};
        QCOMPARE(util->getCertificatesList(certificates), 3);
        QVERIFY(certificates.empty());
        QCOMPARE(util->setUserPin(SoftHsmTokens::UserPin), 3);
        QCOMPARE(util->tryToLogin(), 5);
    }
    // A valid index repairs the state without a new enumeration.
    QCOMPARE(util->setCurrentToken(1), 0);
    QCOMPARE(QString::fromStdString(util->getDriverPath()), bench.driverPath());

    // The only utility goes and the module with it, so the next one loads it again and reads the
    // changed descriptions.
    util.reset();

    // The same description on every slot: both listed.
    bench.shim().set("SLOT_DESCRIPTION", QStringLiteral("Shared reader"));
    TokenUtil shared;
    QCOMPARE(shared.enumerateTokens(count), 0);
    // Equal names are not merged. The index is then the only thing that tells the tokens apart.
    QCOMPARE(toStrings(shared.getTokensList()),
             (QStringList{QStringLiteral("Shared reader"), QStringLiteral("Shared reader")}));
}

// A reader may be empty when the client starts. The utility must answer 2 with a count of 0, and
// find the token on a later call without being built anew.
void TestTokenUtil::tokenPluggedInLater()
{
    TokenBench bench;
    QVERIFY2(bench.start({{QStringLiteral("alpha"), {}}}), qPrintable(bench.errorString()));
    bench.shim().hideTokensUntilPlugged();
    TokenUtil util;
    int count = -1;
    QCOMPARE(util.enumerateTokens(count), 2);
    QCOMPARE(count, 0);
    QVERIFY(util.getTokensList().empty());

    bench.shim().plugIn();
    // The same utility is asked again, so each enumeration has to read the slots afresh.
    QCOMPARE(util.enumerateTokens(count), 0);
    QCOMPARE(count, 1);
    QVERIFY(util.isTokenSupported(0));
}

// A token that offers no mechanisms stays in the list and is counted, but is marked as unsupported
// and logged once.
void TestTokenUtil::tokenWithoutMechanisms()
{
    TokenBench bench;
    QVERIFY2(bench.start({{QStringLiteral("alpha"), {}}, {QStringLiteral("beta"), {}}}),
             qPrintable(bench.errorString()));
    bench.shim().set("NO_MECHANISMS", QStringLiteral("beta"));
    LogCapture log;
    TokenUtil util;
    int count = 0;
    QCOMPARE(util.enumerateTokens(count), 0);
    QCOMPARE(count, 2);
    const QStringList lines =
        log.linesContaining(QStringLiteral("don't support any cryptographic mechanisms"));
    QCOMPARE(lines.size(), 1);
    const QStringList names = toStrings(util.getTokensList());
    // Which index beta gets is up to the module, so it is read from the log: if the line quotes
    // the first name it is 0, otherwise 1. The closing quote keeps one name from matching as the
    // beginning of the other.
    const int unsupported =
        lines.first().contains(QLatin1Char('"') + names.at(0) + QLatin1Char('"')) ? 0 : 1;
    QCOMPARE(lines.first(),
             QStringLiteral("OpenSSL : Token \"%1\" don't support any cryptographic mechanisms")
                 .arg(names.at(unsupported)));
    QVERIFY(!util.isTokenSupported(unsupported));
    // The other index of the two: 1 - 0 = 1 or 1 - 1 = 0.
    QVERIFY(util.isTokenSupported(1 - unsupported));
}

// Listing and judging tokens are separate steps. With this failure the token is still listed and
// counted, but the question about its mechanisms cannot be asked, and a token without an answer
// counts as unsupported.
void TestTokenUtil::slotListRefusedLeavesTokensUnsupported()
{
    TokenBench bench;
    QVERIFY2(bench.start({{QStringLiteral("alpha"), {}}}), qPrintable(bench.errorString()));
    bench.shim().set("FAIL_SLOT_LIST", QStringLiteral("fill"));
    LogCapture log;
    TokenUtil util;
    int count = 0;
    QCOMPARE(util.enumerateTokens(count), 0);
    QCOMPARE(count, 1);
    QVERIFY(!util.isTokenSupported(0));
    QCOMPARE(
        log.linesContaining(QStringLiteral("PKCS11 : C_GetSlotsList failed : CKR_DEVICE_ERROR"))
            .size(),
        1);
}

// With every listing refused, the enumeration itself finds nothing. The caller sees the same 2 and
// 0 as with no token plugged in, and only the log line tells the difference.
void TestTokenUtil::slotListRefusedToLibp11()
{
    TokenBench bench;
    QVERIFY2(bench.start({{QStringLiteral("alpha"), {}}}), qPrintable(bench.errorString()));
    bench.shim().set("FAIL_SLOT_LIST", QStringLiteral("all"));
    LogCapture log;
    TokenUtil util;
    int count = -1;
    QCOMPARE(util.enumerateTokens(count), 2);
    QCOMPARE(count, 0);
    QCOMPARE(log.linesContaining(QStringLiteral("libP11 : Unable to enumerate slots for driver "
                                                "SoftHSM"))
                 .size(),
             1);
}

// Pins which name a certificate is listed under: the UPN, then the e-mail address, then the common
// name, and an empty string if there is none. `names` must be written in sorted order, because
// certificateNames() sorts what it gets.
void TestTokenUtil::certificateNames_data()
{
    QTest::addColumn<Tokens>("setup");
    QTest::addColumn<int>("result");
    QTest::addColumn<QStringList>("names");

    const QString upn = SoftHsmTokens::upn(QStringLiteral("jdoe@EXAMPLE.ORG"));
    // The e-mail address comes first in the certificate, so taking the first entry would give the
    // wrong name.
    QTest::newRow("UPN after e-mail")
        << Tokens{{QStringLiteral("t"),
                   {{QStringLiteral("/CN=Jane Doe"),
                     QStringLiteral("email:jane@example.org,") + upn}}}}
        << 0 << QStringList{"jdoe@EXAMPLE.ORG"};
    QTest::newRow("e-mail only") << Tokens{{QStringLiteral("t"),
                                            {{QStringLiteral("/CN=Jane Doe"),
                                              QStringLiteral("email:jane@example.org")}}}}
                                 << 0 << QStringList{"jane@example.org"};
    QTest::newRow("common name only, most specific first")
        << Tokens{{QStringLiteral("t"), {{QStringLiteral("/O=Example/CN=Jane Doe"), QString()}}}}
        << 0 << QStringList{"Jane Doe"};
    // The name has to end where the next subject entry begins, and its umlaut and ß must come
    // through unharmed.
    QTest::newRow("common name cut at the next entry")
        << Tokens{{QStringLiteral("t"),
                   {{QStringLiteral("/CN=Jürgen Groß/O=Example/C=DE"), QString()}}}}
        << 0 << QStringList{QStringLiteral("Jürgen Groß")};
    // The extension is there but holds only a host name, so the common name has to be used just as
    // if it were missing.
    QTest::newRow("subject alternative name without user")
        << Tokens{{QStringLiteral("t"),
                   {{QStringLiteral("/O=Example/CN=Host"),
                     QStringLiteral("DNS:host.example.org")}}}}
        << 0 << QStringList{"Host"};
    // Still a success with one entry: the place in the list is what setCertNumber() refers to, so
    // a nameless certificate may not be dropped.
    QTest::newRow("no common name")
        << Tokens{{QStringLiteral("t"), {{QStringLiteral("/O=Example/OU=Unit"), QString()}}}} << 0
        << QStringList{""};
    QTest::newRow("two certificates") << Tokens{{QStringLiteral("t"),
                                                 {{QStringLiteral("/CN=First"), QString()},
                                                  {QStringLiteral("/O=Example"), QString()}}}}
                                      << 0 << QStringList{"", "First"};
    // No certificate is a result of its own, 6, and not an empty success.
    QTest::newRow("no certificate") << Tokens{{QStringLiteral("t"), {}}} << 6 << QStringList();
}

void TestTokenUtil::certificateNames()
{
    QFETCH(Tokens, setup);
    QFETCH(int, result);
    QFETCH(QStringList, names);

    TokenBench bench;
    QVERIFY2(bench.start(setup), qPrintable(bench.errorString()));
    LogCapture log;
    TokenUtil util;
    int count = 0;
    QCOMPARE(util.enumerateTokens(count), 0);
    // The old entry must be gone afterwards, also in the row that ends with 6.
    std::vector<std::string> list{"stale"};
    QCOMPARE(util.getCertificatesList(list), result);
    // The module's object order is its own: compare the names as a set, but keep empty names.
    QStringList got = toStrings(list);
    std::sort(got.begin(), got.end());
    QCOMPARE(got, names);
    if (result == 6)
        QCOMPARE(log.linesContaining(QStringLiteral("libP11 : No certs found on token")).size(), 1);
    // In the rows with an empty name no certificate has an alternative name, so the line appears
    // once for each: once for "no common name", twice for "two certificates".
    if (names.contains(QString()))
        QCOMPARE(log.linesContaining(QStringLiteral("CommonName will be used")).size(),
                 names.size());

    // The counting call must agree with the listing one, and write 0 over the -1 when there are no
    // certificates.
    int certificates = -1;
    QCOMPARE(util.enumerateCertificates(certificates), result);
    QCOMPARE(certificates, names.size());
}

// Follows the login through a wrong PIN, the right one and a repeated attempt, and then checks
// that neither PIN has reached the log.
void TestTokenUtil::loginAndPin()
{
    TokenBench bench;
    QVERIFY2(bench.start({{QStringLiteral("alpha"),
                           {{QStringLiteral("/CN=Jane Doe"), QStringLiteral("email:j@x.org")}}}}),
             qPrintable(bench.errorString()));
    ShimModule &shim = bench.shim();
    LogCapture log;
    {
        TokenUtil util;
        int count = 0;
        QCOMPARE(util.enumerateTokens(count), 0);
        // Description and serial number stay empty until a login has succeeded, and a failed one
        // does not change that.
        QCOMPARE(util.getTokenDescription(), std::string());
        QCOMPARE(util.getTokenSerialNum(), std::string());

        // Setting a PIN only stores it, so even a wrong one gives 0. It is tryToLogin() that asks
        // the token and answers 10.
        QCOMPARE(util.setUserPin(WrongPin), 0);
        QCOMPARE(util.tryToLogin(), 10);
        QCOMPARE(log.linesContaining(
                        QStringLiteral("libP11 : Unable to login to smartcard with user pin"))
                     .size(),
                 1);
        QCOMPARE(util.getTokenDescription(), std::string());

        QCOMPARE(util.setUserPin(SoftHsmTokens::UserPin), 0);
        QCOMPARE(util.tryToLogin(), 0);
        // One call for the wrong PIN and one for the right one. The failed login opened nothing,
        // so there was nothing to log out of.
        QCOMPARE(shim.calls("C_Login"), 2);
        QCOMPARE(shim.calls("C_Logout"), 0);
        QCOMPARE(util.getTokenDescription(), util.getTokensList().at(0));
        QVERIFY(!util.getTokenSerialNum().empty());

        // Logged in already: the next attempt logs out first.
        QCOMPARE(util.tryToLogin(), 0);
        // The repeated attempt adds one logout and one login, 0 + 1 and 2 + 1.
        QCOMPARE(shim.calls("C_Logout"), 1);
        QCOMPARE(shim.calls("C_Login"), 3);
    }
    // Read after the utility is gone, so what it logs while closing is covered too.
    const QByteArray contents = log.contents();
    // An empty log would let the two checks below pass without proving anything.
    QVERIFY(!contents.isEmpty());
    QVERIFY(!contents.contains(SoftHsmTokens::UserPin));
    QVERIFY(!contents.contains(WrongPin));
}

// Walks the full path to a signature, trying each step too early first, and then takes the result
// apart with OpenSSL instead of trusting the return value.
void TestTokenUtil::signature()
{
    TokenBench bench;
    QVERIFY2(bench.start({{QStringLiteral("alpha"),
                           {{QStringLiteral("/CN=Jane Doe"),
                             SoftHsmTokens::upn(QStringLiteral("jdoe@EXAMPLE.ORG"))}}}}),
             qPrintable(bench.errorString()));
    LogCapture log;
    TokenUtil util;
    int count = 0;
    QCOMPARE(util.enumerateTokens(count), 0);

    // Choosing a certificate does not read them from the token. Until they have been enumerated
    // there are 0 of them, and even the first index is too big.
    QCOMPARE(util.setCertNumber(0), 3);
    QCOMPARE(log.linesContaining(
                    QStringLiteral("Certificate number is too big, found only 0 certificates "
                                   "on token"))
                 .size(),
             1);
    QCOMPARE(util.enumerateCertificates(count), 0);
    QCOMPARE(count, 1);
    // Indices start at 0, so with one certificate 1 is already out of range.
    QCOMPARE(util.setCertNumber(1), 3);
    QCOMPARE(util.setCertNumber(0), 0);

    std::vector<unsigned char> der;
    QCOMPARE(util.getCert(der), 0);
    QCOMPARE(QByteArray(reinterpret_cast<const char *>(der.data()), int(der.size())),
             bench.tokens().certificates(QStringLiteral("alpha")).value(0));

    // The length is given because the data holds a zero byte, at which a plain string would end:
    // 23 characters of text and 3 bytes make 26.
    const QByteArray data("AuthPack of the broker \x01\x00\xff", 26);
    const auto *bytes = reinterpret_cast<const unsigned char *>(data.constData());
    std::vector<unsigned char> signedData{1, 2, 3};
    // Before the login signing is refused with 5, and the output is left as it was.
    QCOMPARE(util.signData(bytes, data.size(), signedData), 5);
    QCOMPARE(signedData, (std::vector<unsigned char>{1, 2, 3}));
    QCOMPARE(util.getPrivateKey(), nullptr);

    QCOMPARE(util.setUserPin(SoftHsmTokens::UserPin), 0);
    QCOMPARE(util.tryToLogin(), 0);
    QCOMPARE(util.signData(bytes, data.size(), signedData), 0);
    QVERIFY(signedData.size() > 100);

    // The decoder moves the pointer it is given, so it gets a copy.
    const unsigned char *cursor = signedData.data();
    std::unique_ptr<CMS_ContentInfo, decltype(&CMS_ContentInfo_free)> cms(
        d2i_CMS_ContentInfo(nullptr, &cursor, long(signedData.size())), CMS_ContentInfo_free);
    QVERIFY(cms);
    QCOMPARE(OBJ_obj2nid(CMS_get0_type(cms.get())), NID_pkcs7_signed);
    // The data must be carried inside the message, not left for the receiver to supply.
    QCOMPARE(CMS_is_detached(cms.get()), 0);
    char oid[64] = {};
    // The last argument asks for the dotted number instead of a name. The expected one is the
    // content type that PKINIT defines for its signed AuthPack, and a message of the ordinary data
    // type would not do.
    OBJ_obj2txt(oid, sizeof(oid), CMS_get0_eContentType(cms.get()), 1);
    QCOMPARE(QByteArray(oid), QByteArray("1.3.6.1.5.2.3.1"));
    // Borrowed from the message, like the algorithm below, so neither is freed here.
    STACK_OF(CMS_SignerInfo) *signers = CMS_get0_SignerInfos(cms.get());
    QCOMPARE(sk_CMS_SignerInfo_num(signers), 1);
    X509_ALGOR *digest = nullptr;
    CMS_SignerInfo_get0_algs(sk_CMS_SignerInfo_value(signers, 0), nullptr, nullptr, &digest,
                             nullptr);
    QVERIFY(digest);
    // Pins the digest: a change of the algorithm changes what the receiver gets and must not slip
    // in unnoticed.
    QCOMPARE(OBJ_obj2nid(digest->algorithm), NID_sha1);

    const unsigned char *certBytes = der.data();
    std::unique_ptr<X509, decltype(&X509_free)> certificate(
        d2i_X509(nullptr, &certBytes, long(der.size())), X509_free);
    QVERIFY(certificate);
    STACK_OF(X509) *certs = sk_X509_new_null();
    sk_X509_push(certs, certificate.get());
    BIO *content = BIO_new(BIO_s_mem());
    // CMS_NOINTERN makes OpenSSL look for the signer only among the certificates passed in, which
    // ties the signature to the one getCert() returned. CMS_NOVERIFY leaves out the chain, as
    // there is no store to check it against, and CMS_BINARY keeps the bytes from being treated as
    // text.
    const int verified = CMS_verify(cms.get(), certs, nullptr, nullptr, content,
                                    CMS_NOVERIFY | CMS_BINARY | CMS_NOINTERN);
    char *contentBytes = nullptr;
    const long contentLength = BIO_get_mem_data(content, &contentBytes);
    // Copies the content, because the pointer leads into the BIO that is freed next.
    const QByteArray carried(contentBytes, int(contentLength));
    BIO_free(content);
    // Frees the stack alone. The certificate in it still belongs to the unique_ptr and would be
    // freed twice otherwise.
    sk_X509_free(certs);
    // Compared only after the cleanup, since a failed comparison leaves the function at once.
    QCOMPARE(verified, 1);
    QCOMPARE(carried, data);

    // Empty data cannot be signed.
    QCOMPARE(util.signData(bytes, 0, signedData), 3);
    // A failure during signing empties the output, whereas the refusal before the login left it
    // untouched.
    QVERIFY(signedData.empty());
    QCOMPARE(log.linesContaining(QStringLiteral("OpenSSL : BIO_write return error code")).size(),
             1);
    QVERIFY(!log.contents().contains(SoftHsmTokens::UserPin));
}

// All preparations succeed and only the token's signing operation fails. The caller must get 3 and
// an empty result, never a half-finished message.
void TestTokenUtil::signingRefusedByTheCard()
{
    TokenBench bench;
    QVERIFY2(
        bench.start({{QStringLiteral("alpha"), {{QStringLiteral("/CN=Jane Doe"), QString()}}}}),
        qPrintable(bench.errorString()));
    bench.shim().set("FAIL_SIGN", QStringLiteral("alpha"));
    LogCapture log;
    TokenUtil util;
    int count = 0;
    QCOMPARE(util.enumerateTokens(count), 0);
    QCOMPARE(util.enumerateCertificates(count), 0);
    QCOMPARE(util.setCertNumber(0), 0);
    QCOMPARE(util.setUserPin(SoftHsmTokens::UserPin), 0);
    QCOMPARE(util.tryToLogin(), 0);
    std::vector<unsigned char> signedData{1, 2, 3};
    const unsigned char data[] = "data";
    // The length 4 leaves out the terminating zero of the literal.
    QCOMPARE(util.signData(data, 4, signedData), 3);
    QVERIFY(signedData.empty());
    // The card signs only when the signature is finished.
    QCOMPARE(
        log.linesContaining(QStringLiteral("OpenSSL : Unable to finalize signing data process"))
            .size(),
        1);
}

// The instances share the module but must not share their state: the second one's enumeration may
// not cost the first its token, its login or its certificates.
void TestTokenUtil::twoUtilitiesAtOnce()
{
    TokenBench bench;
    QVERIFY2(bench.start({{QStringLiteral("alpha"),
                           {{QStringLiteral("/CN=Jane Doe"), QStringLiteral("email:j@x.org")}}}}),
             qPrintable(bench.errorString()));
    TokenUtil first;
    int count = 0;
    QCOMPARE(first.enumerateTokens(count), 0);
    QCOMPARE(first.setUserPin(SoftHsmTokens::UserPin), 0);
    QCOMPARE(first.tryToLogin(), 0);

    // A second utility lists the same module's tokens while the first keeps using its own.
    TokenUtil second;
    QCOMPARE(second.enumerateTokens(count), 0);
    QCOMPARE(count, 1);

    std::vector<std::string> names;
    QCOMPARE(first.getCertificatesList(names), 0);
    QCOMPARE(toStrings(names), QStringList{"j@x.org"});
    // No separate enumerateCertificates() is needed here, as getCertificatesList() has already
    // read them.
    QCOMPARE(first.setCertNumber(0), 0);
    std::vector<unsigned char> signedData;
    const unsigned char data[] = "data";
    // Succeeds only if the first utility's login has outlasted the second one's enumeration.
    QCOMPARE(first.signData(data, 4, signedData), 0);
}

QTEST_GUILESS_MAIN(TestTokenUtil)
#include "tst_tokenutil.moc"
