/*
 * Exercises the Pkcs binding against a PKCS#11 module that can be told to fail at chosen calls.
 * The two SoftHSM tokens are made once; a test then puts a ShimModule over their module, loads
 * that through libp11 and only then opens a Pkcs on the same path. From there the calls build on
 * one another: enumerateSlots(), setCurrentSlot() with a slot description, and
 * checkTokenMechanisms() for the chosen slot. The expected answers are plain numbers, backed by
 * the lines found in the log. A separate table checks the names given to return codes.
 */
#include "logcapture.h"
#include "pkcs.h"
#include "shimmodule.h"
#include "softhsmtokens.h"
#include "tokenutil.h"

#include <p11-kit/pkcs11.h>

#include <QtTest>

#include <memory>

using Variables = QList<QPair<QByteArray, QString>>;
// Needed for the type to travel as a test data column. The alias also keeps the comma of QPair's
// arguments out of the macro, which would otherwise read it as two arguments.
Q_DECLARE_METATYPE(Variables)

class TestPkcs : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void behaviour_data();
    void behaviour();
    void firstSlotInModuleOrderWins();
    void nameLongerThanDescription();
    void moduleLeftToLibp11();
    void rvToStr_data();
    void rvToStr();

private:
    // Loads the module through libp11 the way the token library does, so that it is initialised.
    TokenUtil::Context load();
    // libp11's description of the slot holding `label`, empty when there is none.
    static std::string descriptionOf(TokenUtil::Context &context, const QString &label);
    // The label of the token in the first slot of the module's token-present list.
    static QString firstLabel(TokenUtil::Context &context);

    // Set up once in initTestCase() and shared by the tests, which take only its module path and
    // must not change its tokens.
    std::unique_ptr<SoftHsmTokens> tokens;
};

// Makes the tokens "alpha" and "beta", both without certificates. When a check fails here QtTest
// runs none of the test functions, so they may rely on both tokens being there.
void TestPkcs::initTestCase()
{
    tokens.reset(new SoftHsmTokens);
    QVERIFY2(tokens->start(), qPrintable(tokens->errorString()));
    QVERIFY2(tokens->addTokens({{QStringLiteral("alpha"), {}}, {QStringLiteral("beta"), {}}}),
             qPrintable(tokens->errorString()));
}

// The caller has to keep the returned context for as long as it uses a Pkcs: the module is
// finalised when the context goes. The tests declare their shim first, so that it outlives the
// context.
TokenUtil::Context TestPkcs::load()
{
    return TokenUtil::Context::createContext(ShimModule::path().toStdString());
}

// Reads the slots anew, so it must be called before a test makes slot listing fail. A refused
// listing and an unknown label both give the empty string.
std::string TestPkcs::descriptionOf(TokenUtil::Context &context, const QString &label)
{
    if (!context.reEnumerateSlots())
        return std::string();
    for (unsigned int i = 0; i < context.slotCount; ++i) {
        const PKCS11_SLOT &slot = context.slotArray[i];
        // A slot without a token has a null pointer here, so that test has to come first. Tokens
        // not yet initialised are passed over.
        if (slot.token && slot.token->initialized && QString::fromUtf8(slot.token->label) == label)
            return slot.description;
    }
    return std::string();
}

// Skips empty slots but does not ask whether the token is initialised, so the caller checks that
// the label is one it knows.
QString TestPkcs::firstLabel(TokenUtil::Context &context)
{
    if (!context.reEnumerateSlots())
        return QString();
    for (unsigned int i = 0; i < context.slotCount; ++i) {
        const PKCS11_SLOT &slot = context.slotArray[i];
        if (slot.token)
            return QString::fromUtf8(slot.token->label);
    }
    return QString();
}

// Each row gives the module to open, the failures to switch on and the expected answers in call
// order. For `chosen`, 0 means a slot was found and 1 that none was. For `mechanisms`, 0 means
// some are offered, 1 that the question failed, 2 that the list is empty and 3 that there is no
// current slot. An empty `logged` asks for a log without any "PKCS11 :" line.
void TestPkcs::behaviour_data()
{
    QTest::addColumn<QString>("module");
    QTest::addColumn<Variables>("variables");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<int>("enumerated");
    QTest::addColumn<QString>("token");
    QTest::addColumn<int>("chosen");
    QTest::addColumn<int>("mechanisms");
    QTest::addColumn<QString>("logged");

    const QString shim = ShimModule::path();
    // With a module that cannot be used, the later calls must still answer, with 1, 1 and 3,
    // instead of reaching for a function that is not there.
    QTest::newRow("module missing")
        << QStringLiteral("/nonexistent/librtpkcs11ecp.so") << Variables() << false << 1
        << QStringLiteral("alpha") << 1 << 3
        << QStringLiteral("PKCS11 : Unable to load /nonexistent/librtpkcs11ecp.so");
    QTest::newRow("entry point missing")
        << ShimModule::pathWithoutEntryPoint() << Variables() << false << 1
        << QStringLiteral("alpha") << 1 << 3
        << QStringLiteral("PKCS11 : Unable to get C_GetFunctionList() address");
    QTest::newRow("function list refused")
        << shim << Variables{{"FAIL_FUNCTION_LIST", QStringLiteral("1")}} << false << 1
        << QStringLiteral("alpha") << 1 << 3
        << QStringLiteral("PKCS11 : Unable to get functions list");
    // Here the call gives no list rather than an error. Both must end the same way, so a good
    // return code alone is not enough to make the binding valid.
    QTest::newRow("function list empty")
        << shim << Variables{{"FAIL_FUNCTION_LIST", QStringLiteral("null")}} << false << 1
        << QStringLiteral("alpha") << 1 << 3
        << QStringLiteral("PKCS11 : Unable to get functions list");
    // The value is not used: behaviour() recognises the name PLUG_MARKER and hides the tokens
    // through the shim instead.
    QTest::newRow("no token") << shim << Variables{{"PLUG_MARKER", QStringLiteral("/nonexistent")}}
                              << true << 1 << QStringLiteral("alpha") << 1 << 3
                              << QStringLiteral("SLots isn't enumerated");
    // A slot list takes two calls, one for the size and one for the entries. The two log different
    // function names, which is how this row is told from the next.
    QTest::newRow("counting call fails")
        << shim << Variables{{"FAIL_SLOT_LIST", QStringLiteral("count")}} << true << 1
        << QStringLiteral("alpha") << 1 << 3
        << QStringLiteral("PKCS11 : C_GetTokenList failed : CKR_FUNCTION_FAILED");
    QTest::newRow("filling call fails")
        << shim << Variables{{"FAIL_SLOT_LIST", QStringLiteral("fill")}} << true << 1
        << QStringLiteral("alpha") << 1 << 3
        << QStringLiteral("PKCS11 : C_GetSlotsList failed : CKR_DEVICE_ERROR");
    // Only what fits the array is read: no slot beyond it, so no failed question about one.
    QTest::newRow("filling call reports more than it wrote")
        << shim << Variables{{"FAIL_SLOT_LIST", QStringLiteral("overcount")}} << true << 0
        << QStringLiteral("alpha") << 0 << 0 << QString();
    // alpha's entry stays empty and never matches: the shared description finds beta.
    QTest::newRow("slot information failure")
        << shim
        << Variables{{"FAIL_SLOT_INFO", QStringLiteral("alpha")},
                     {"SLOT_DESCRIPTION", QStringLiteral("Shared reader")},
                     {"NO_MECHANISMS", QStringLiteral("beta")}}
        << true << 0 << QStringLiteral("=Shared reader") << 0 << 2
        << QStringLiteral("PKCS11 : C_GetSlotInfo failed : CKR_DEVICE_ERROR");
    // One slot that cannot be described does not fail the enumeration, which still answers 0. But
    // without the shared description of the row above nothing matches alpha's name, so no slot is
    // chosen and the mechanism check answers 3.
    QTest::newRow("slot information failure on the only match")
        << shim << Variables{{"FAIL_SLOT_INFO", QStringLiteral("alpha")}} << true << 0
        << QStringLiteral("alpha") << 1 << 3 << QStringLiteral("Current slot is't set");
    // An empty mechanism list is an answer and not an error: it gives 2 and logs nothing, while
    // the failed question below gives 1 and a log line.
    QTest::newRow("no mechanism") << shim << Variables{{"NO_MECHANISMS", QStringLiteral("alpha")}}
                                  << true << 0 << QStringLiteral("alpha") << 0 << 2 << QString();
    QTest::newRow("mechanism question fails")
        << shim << Variables{{"FAIL_MECHANISMS", QStringLiteral("alpha")}} << true << 0
        << QStringLiteral("alpha") << 0 << 1
        << QStringLiteral("PKCS11 : C_GetMechanismList failed : CKR_FUNCTION_FAILED");
    // The empty token makes behaviour() leave out setCurrentSlot(), so the -1 is never compared.
    QTest::newRow("no current slot") << shim << Variables() << true << 0 << QString() << -1 << 3
                                     << QStringLiteral("Current slot is't set");
    QTest::newRow("mechanisms offered")
        << shim << Variables() << true << 0 << QStringLiteral("beta") << 0 << 0 << QString();
}

// Runs one row through the binding. The steps keep their order: load, look up the name, switch the
// failures on, then open the Pkcs.
void TestPkcs::behaviour()
{
    QFETCH(QString, module);
    QFETCH(Variables, variables);
    QFETCH(bool, valid);
    QFETCH(int, enumerated);
    QFETCH(QString, token);
    QFETCH(int, chosen);
    QFETCH(int, mechanisms);
    QFETCH(QString, logged);

    ShimModule shim(tokens->modulePath());
    // The module is initialised by libp11 before the failures are switched on, as in the
    // library, where libp11 loads it first.
    TokenUtil::Context context = load();
    QVERIFY(context.isValid());
    // The name is looked up while the module still works, as the lookup lists slots itself. A
    // leading "=" gives the name literally: "=Shared reader" becomes "Shared reader", a
    // description the shim does not report until its variable is set below. An empty token borrows
    // alpha's name only to pass the next check.
    std::string name =
        token.startsWith(QLatin1Char('='))
            ? token.mid(1).toStdString()
            : descriptionOf(context, token.isEmpty() ? QStringLiteral("alpha") : token);
    // An empty name would match the first slot, as firstSlotInModuleOrderWins() shows, and a
    // failed lookup could then pass for a good choice.
    QVERIFY(!name.empty());
    for (const auto &variable : variables) {
        if (variable.first == "PLUG_MARKER")
            shim.hideTokensUntilPlugged();
        else
            shim.set(variable.first.constData(), variable.second);
    }

    LogCapture log;
    QVERIFY(log.isValid());
    {
        // In a scope of its own, so that the binding is gone before the log is read.
        Pkcs pkcs(module.toStdString());
        QCOMPARE(pkcs.isValid(), valid);
        QCOMPARE(pkcs.enumerateSlots(), enumerated);
        if (!token.isEmpty())
            QCOMPARE(pkcs.setCurrentSlot(name.c_str()), chosen);
        QCOMPARE(pkcs.checkTokenMechanisms(), mechanisms);
    }
    if (!logged.isEmpty())
        QVERIFY2(!log.linesContaining(logged).isEmpty(), qPrintable(log.lines().join('\n')));
    else
        QVERIFY2(log.linesContaining(QStringLiteral("PKCS11 :")).isEmpty(),
                 qPrintable(log.lines().join('\n')));
    // The calls made after a failed load must have noticed the missing list and said so, besides
    // the reason for the failure itself.
    if (!valid)
        QVERIFY(!log.linesContaining(QStringLiteral("PKCS11 : functionsList is NULL")).isEmpty());
    // Holds for the "no token" row alone. Having no token gives 1 just as a failed call does, but
    // must not be logged as a PKCS#11 error.
    if (enumerated == 1 && valid && logged.startsWith(QLatin1String("SLots")))
        QVERIFY2(log.linesContaining(QStringLiteral("PKCS11 :")).isEmpty(),
                 qPrintable(log.lines().join('\n')));
}

// With one description on all slots, the choice must fall on the first. Names are compared only
// over their own length, so "Shared" and even the empty name match "Shared reader".
void TestPkcs::firstSlotInModuleOrderWins()
{
    ShimModule shim(tokens->modulePath());
    shim.set("SLOT_DESCRIPTION", QStringLiteral("Shared reader"));
    TokenUtil::Context context = load();
    QVERIFY(context.isValid());
    // The order of SoftHSM's slots is not known beforehand, so the test asks which token comes
    // first.
    const QString first = firstLabel(context);
    QVERIFY2(first == QLatin1String("alpha") || first == QLatin1String("beta"), qPrintable(first));
    // Only the first slot in module order lacks mechanisms, so the answer tells which was chosen.
    shim.set("NO_MECHANISMS", first);

    Pkcs pkcs(ShimModule::path().toStdString());
    QVERIFY(pkcs.isValid());
    QCOMPARE(pkcs.enumerateSlots(), 0);
    // The 2 is the proof: the other token does offer mechanisms and would give 0.
    for (const char *name : {"Shared reader", "Shared", ""}) {
        QCOMPARE(pkcs.setCurrentSlot(name), 0);
        QCOMPARE(pkcs.checkTokenMechanisms(), 2);
    }
    // Longer than the description, so it matches nothing. The 3 that follows shows that a failed
    // choice also drops the slot chosen before.
    QCOMPARE(pkcs.setCurrentSlot("Shared reader 2"), 1);
    QCOMPARE(pkcs.checkTokenMechanisms(), 3);
}

// The binding must use the module without owning it. Were it to finalise the module on its way
// out, libp11 would lose its sessions and slots while still holding the context.
void TestPkcs::moduleLeftToLibp11()
{
    ShimModule shim(tokens->modulePath());
    {
        TokenUtil::Context context = load();
        QVERIFY(context.isValid());
        {
            Pkcs pkcs(ShimModule::path().toStdString());
            QVERIFY(pkcs.isValid());
            QCOMPARE(pkcs.enumerateSlots(), 0);
        }
        // Still initialised and loaded for libp11 after the binding is gone.
        QCOMPARE(shim.calls("C_Initialize"), 1);
        QCOMPARE(shim.calls("C_Finalize"), 0);
        QCOMPARE(firstLabel(context).isEmpty(), false);
    }
    // The one finalising call comes from the context, once its scope has ended.
    QCOMPARE(shim.calls("C_Finalize"), 1);
}

// PKCS#11 gives a slot description 64 bytes, padded and without a terminating zero. A description
// of exactly 64 characters fills it, so a 65th character in the name must be a mismatch and not a
// read into the next field.
void TestPkcs::nameLongerThanDescription()
{
    const std::string full(64, 'A');
    ShimModule shim(tokens->modulePath());
    shim.set("SLOT_DESCRIPTION", QString::fromStdString(full));
    TokenUtil::Context context = load();
    QVERIFY(context.isValid());

    Pkcs pkcs(ShimModule::path().toStdString());
    QCOMPARE(pkcs.enumerateSlots(), 0);
    QCOMPARE(pkcs.setCurrentSlot(full.c_str()), 0);
    // The field has no terminator; what follows it in the record (the manufacturer, "SoftHSM")
    // must not take part in the comparison.
    QCOMPARE(pkcs.setCurrentSlot((full + "S").c_str()), 1);
    QCOMPARE(pkcs.setCurrentSlot((full + "SoftHSM").c_str()), 1);
    QCOMPARE(pkcs.checkTokenMechanisms(), 3);
    // A null name is refused like an unknown one.
    QCOMPARE(pkcs.setCurrentSlot(nullptr), 1);
}

void TestPkcs::rvToStr_data()
{
    QTest::addColumn<qulonglong>("rv");
    QTest::addColumn<QString>("name");
// The # operator takes the argument as written, before it is expanded, so row title and expected
// text are the constant's own name and not its number. A new constant needs just one more line.
#define SLVN_ROW(constant)                                                                         \
    QTest::newRow(#constant) << qulonglong(constant) << QStringLiteral(#constant)
    SLVN_ROW(CKR_OK);
    SLVN_ROW(CKR_CANCEL);
    SLVN_ROW(CKR_HOST_MEMORY);
    SLVN_ROW(CKR_SLOT_ID_INVALID);
    SLVN_ROW(CKR_GENERAL_ERROR);
    SLVN_ROW(CKR_FUNCTION_FAILED);
    SLVN_ROW(CKR_ARGUMENTS_BAD);
    SLVN_ROW(CKR_NO_EVENT);
    SLVN_ROW(CKR_NEED_TO_CREATE_THREADS);
    SLVN_ROW(CKR_CANT_LOCK);
    SLVN_ROW(CKR_ATTRIBUTE_READ_ONLY);
    SLVN_ROW(CKR_ATTRIBUTE_SENSITIVE);
    SLVN_ROW(CKR_ATTRIBUTE_TYPE_INVALID);
    SLVN_ROW(CKR_ATTRIBUTE_VALUE_INVALID);
    SLVN_ROW(CKR_DATA_INVALID);
    SLVN_ROW(CKR_DATA_LEN_RANGE);
    SLVN_ROW(CKR_DEVICE_ERROR);
    SLVN_ROW(CKR_DEVICE_MEMORY);
    SLVN_ROW(CKR_DEVICE_REMOVED);
    SLVN_ROW(CKR_ENCRYPTED_DATA_INVALID);
    SLVN_ROW(CKR_ENCRYPTED_DATA_LEN_RANGE);
    SLVN_ROW(CKR_FUNCTION_CANCELED);
    SLVN_ROW(CKR_FUNCTION_NOT_PARALLEL);
    SLVN_ROW(CKR_FUNCTION_NOT_SUPPORTED);
    SLVN_ROW(CKR_KEY_HANDLE_INVALID);
    SLVN_ROW(CKR_KEY_SIZE_RANGE);
    SLVN_ROW(CKR_KEY_TYPE_INCONSISTENT);
    SLVN_ROW(CKR_KEY_NOT_NEEDED);
    SLVN_ROW(CKR_KEY_CHANGED);
    SLVN_ROW(CKR_KEY_NEEDED);
    SLVN_ROW(CKR_KEY_INDIGESTIBLE);
    SLVN_ROW(CKR_KEY_FUNCTION_NOT_PERMITTED);
    SLVN_ROW(CKR_KEY_NOT_WRAPPABLE);
    SLVN_ROW(CKR_KEY_UNEXTRACTABLE);
    SLVN_ROW(CKR_MECHANISM_INVALID);
    SLVN_ROW(CKR_MECHANISM_PARAM_INVALID);
    SLVN_ROW(CKR_OBJECT_HANDLE_INVALID);
    SLVN_ROW(CKR_OPERATION_ACTIVE);
    SLVN_ROW(CKR_OPERATION_NOT_INITIALIZED);
    SLVN_ROW(CKR_PIN_INCORRECT);
    SLVN_ROW(CKR_PIN_INVALID);
    SLVN_ROW(CKR_PIN_LEN_RANGE);
    SLVN_ROW(CKR_PIN_EXPIRED);
    SLVN_ROW(CKR_PIN_LOCKED);
    SLVN_ROW(CKR_SESSION_CLOSED);
    SLVN_ROW(CKR_SESSION_COUNT);
    SLVN_ROW(CKR_SESSION_HANDLE_INVALID);
    SLVN_ROW(CKR_SESSION_PARALLEL_NOT_SUPPORTED);
    SLVN_ROW(CKR_SESSION_READ_ONLY);
    SLVN_ROW(CKR_SESSION_EXISTS);
    SLVN_ROW(CKR_SESSION_READ_ONLY_EXISTS);
    SLVN_ROW(CKR_SESSION_READ_WRITE_SO_EXISTS);
    SLVN_ROW(CKR_SIGNATURE_INVALID);
    SLVN_ROW(CKR_SIGNATURE_LEN_RANGE);
    SLVN_ROW(CKR_TEMPLATE_INCOMPLETE);
    SLVN_ROW(CKR_TEMPLATE_INCONSISTENT);
    SLVN_ROW(CKR_TOKEN_NOT_PRESENT);
    SLVN_ROW(CKR_TOKEN_NOT_RECOGNIZED);
    SLVN_ROW(CKR_TOKEN_WRITE_PROTECTED);
    SLVN_ROW(CKR_UNWRAPPING_KEY_HANDLE_INVALID);
    SLVN_ROW(CKR_UNWRAPPING_KEY_SIZE_RANGE);
    SLVN_ROW(CKR_UNWRAPPING_KEY_TYPE_INCONSISTENT);
    SLVN_ROW(CKR_USER_ALREADY_LOGGED_IN);
    SLVN_ROW(CKR_USER_NOT_LOGGED_IN);
    SLVN_ROW(CKR_USER_PIN_NOT_INITIALIZED);
    SLVN_ROW(CKR_USER_TYPE_INVALID);
    SLVN_ROW(CKR_USER_ANOTHER_ALREADY_LOGGED_IN);
    SLVN_ROW(CKR_USER_TOO_MANY_TYPES);
    SLVN_ROW(CKR_WRAPPED_KEY_INVALID);
    SLVN_ROW(CKR_WRAPPED_KEY_LEN_RANGE);
    SLVN_ROW(CKR_WRAPPING_KEY_HANDLE_INVALID);
    SLVN_ROW(CKR_WRAPPING_KEY_SIZE_RANGE);
    SLVN_ROW(CKR_WRAPPING_KEY_TYPE_INCONSISTENT);
    SLVN_ROW(CKR_RANDOM_SEED_NOT_SUPPORTED);
    SLVN_ROW(CKR_RANDOM_NO_RNG);
    SLVN_ROW(CKR_DOMAIN_PARAMS_INVALID);
    SLVN_ROW(CKR_BUFFER_TOO_SMALL);
    SLVN_ROW(CKR_SAVED_STATE_INVALID);
    SLVN_ROW(CKR_INFORMATION_SENSITIVE);
    SLVN_ROW(CKR_STATE_UNSAVEABLE);
    SLVN_ROW(CKR_CRYPTOKI_NOT_INITIALIZED);
    SLVN_ROW(CKR_CRYPTOKI_ALREADY_INITIALIZED);
    SLVN_ROW(CKR_MUTEX_BAD);
    SLVN_ROW(CKR_MUTEX_NOT_LOCKED);
#undef SLVN_ROW
    // Codes the table of names does not cover share one fallback text. The vendor rows take the
    // lowest value of the vendor range and the one after it, 0x80000000 and 0x80000001.
    const QString unknown = QStringLiteral("Unknown error");
    QTest::newRow("a standard code not listed (0x200)") << qulonglong(0x200) << unknown;
    QTest::newRow("CKR_NEW_PIN_MODE") << qulonglong(CKR_NEW_PIN_MODE) << unknown;
    QTest::newRow("vendor code") << qulonglong(CKR_VENDOR_DEFINED | 0x1) << unknown;
    QTest::newRow("vendor base") << qulonglong(CKR_VENDOR_DEFINED) << unknown;
}

void TestPkcs::rvToStr()
{
    QFETCH(qulonglong, rv);
    QFETCH(QString, name);
    QCOMPARE(QString::fromLatin1(Pkcs::rvToStr(static_cast<unsigned long>(rv))), name);
}

// Runs with a QCoreApplication, so the tests need no display.
QTEST_GUILESS_MAIN(TestPkcs)
#include "tst_pkcs.moc"
