/*
 * Runs the smart card login task against software tokens, its own dialogs and a scripted broker,
 * then compares what the user saw, what the broker received and what the task reported. Each row
 * of scenarios_data() describes one run, and scenarios() plays it: runAction() acts as the user
 * while the broker's route handlers answer and check every signed pack. An event filter on the
 * application notes windows as they appear, so `shown` and `windowFaults` fill up during the run
 * and are judged after it. The bench has to be started before a TokenUtil or a task is created,
 * and cleanup() drops it only once the last TokenUtil is gone.
 */
#include "dialogdriver.h"
#include "localization.h"
#include "logcapture.h"
#include "messagebox.h"
#include "requestfixture.h"
#include "shellaccess.h"
#include "smartcarddialog.h"
#include "softhsmtokens.h"
#include "styles.h"
#include "tasksmartcardauth.h"
#include "testbroker.h"
#include "tokenbench.h"
#include "tokenutil.h"

#include <openssl/bio.h>
#include <openssl/cms.h>
#include <openssl/objects.h>
#include <openssl/x509.h>

#include <QtTest>
#include <QtWidgets>

#include <memory>

using Tokens = QList<SoftHsmTokens::Token>;
// addColumn() and QFETCH look a column up by its meta-type, so the list type has to be declared
// before the table uses it.
Q_DECLARE_METATYPE(Tokens)

namespace {

// Both the broker's routes and the URLs handed to the task are built from these two paths, so they
// can not drift apart.
const char *const LoginPath = "/api/v2/pkinit/login";
const char *const FinalizePath = "/api/v2/pkinit/finalize";
// Secrets of the run; none of them may reach the log.
const char *const WrongPin = "canary-wrong-pin-41c9";
// Sent in the reply of a successful finalize call and expected back unchanged from getTgt().
const char *const Ticket = "canary-tgt-8e0b";
// Passed on untouched: characters that JSON escapes and a Base64 text would not have.
const QString KdcReq = QStringLiteral("kdc/req+body== \"é€\" \\end");
// The message box has to show this word for word. It is pasted into JSON by brokerError(), so it
// must hold no quote or backslash.
const char *const BrokerDetail = "Certificate is not trusted by the KDC";
// Given to both tokens of a row as slot description, so that the reader's name can not tell them
// apart.
const char *const SharedReader = "Shared reader";

// Bytes of every value, so that a text decoding on the way would show.
QByteArray dataToSign()
{
    // Counts down from 0xFF to 0x00. The first bytes are not valid UTF-8, and the zero at the end
    // would be lost if the data were handled as a C string.
    QByteArray bytes;
    for (int i = 0; i < 256; ++i)
        bytes.append(char(255 - i));
    return bytes;
}

QString upnName(const char *user)
{
    return QStringLiteral("%1@EXAMPLE.ORG").arg(QLatin1String(user));
}

// Makes one certificate per user, in the order given: {"ivan"} yields the subject "/CN=ivan" with
// his UPN. An empty list makes a token without certificates. The first user matters, as the
// successful rows expect the login with the first certificate.
SoftHsmTokens::Token token(const QString &label, const QStringList &users)
{
    SoftHsmTokens::Token result{label, {}};
    for (const QString &user : users)
        result.certificates.append(
            {QStringLiteral("/CN=%1").arg(user), SoftHsmTokens::upn(upnName(qPrintable(user)))});
    return result;
}

// A shell whose main window the test decides: a plain window, or none.
class TestShell : public ShellAccess
{
public:
    // Null until a row creates a window, and null again once cleanup() has deleted it, since the
    // QPointer follows the object's life.
    QWidget *mainWindow() const override { return window.data(); }

    QPointer<QMainWindow> window;
};

// What the broker's KDC would check of a signed authentication pack: a CMS SignedData over the
// data to sign, with the PKINIT content type and SHA-1, made by the key of the posted
// certificate. Empty when all holds, else the first thing that does not.
QString verifyAuthpack(const QByteArray &authpack, const QByteArray &certificateDer,
                       const QByteArray &expectedContent)
{
    // The d2i functions move the pointer they are given past the bytes they read, so each gets a
    // local copy.
    const auto *certBytes = reinterpret_cast<const unsigned char *>(certificateDer.constData());
    std::unique_ptr<X509, decltype(&X509_free)> certificate(
        d2i_X509(nullptr, &certBytes, certificateDer.size()), X509_free);
    if (!certificate)
        return QStringLiteral("posted certificate is not DER");
    const auto *packBytes = reinterpret_cast<const unsigned char *>(authpack.constData());
    // Empty input gives null here too, so a pack that did not decode as Base64 is reported at this
    // point.
    std::unique_ptr<CMS_ContentInfo, decltype(&CMS_ContentInfo_free)> cms(
        d2i_CMS_ContentInfo(nullptr, &packBytes, authpack.size()), CMS_ContentInfo_free);
    if (!cms)
        return QStringLiteral("authpack is not DER CMS");
    // Settled before the signers are asked for: only a SignedData has a list of them.
    if (OBJ_obj2nid(CMS_get0_type(cms.get())) != NID_pkcs7_signed)
        return QStringLiteral("not SignedData");
    char oid[64] = {};
    // The last argument asks for the dotted number instead of a name, so the comparison does not
    // depend on the names OpenSSL knows.
    OBJ_obj2txt(oid, sizeof(oid), CMS_get0_eContentType(cms.get()), 1);
    if (QByteArray(oid) != "1.3.6.1.5.2.3.1")
        return QStringLiteral("content type %1").arg(QLatin1String(oid));
    // The list belongs to the CMS object and is not freed here. For a null list the count is -1,
    // which fails the check as well.
    STACK_OF(CMS_SignerInfo) *signers = CMS_get0_SignerInfos(cms.get());
    if (sk_CMS_SignerInfo_num(signers) != 1)
        return QStringLiteral("%1 signers").arg(sk_CMS_SignerInfo_num(signers));
    // Both pointers filled below point into the CMS object, so they stay valid as long as it does
    // and need no release.
    X509_ALGOR *digest = nullptr;
    CMS_SignerInfo_get0_algs(sk_CMS_SignerInfo_value(signers, 0), nullptr, nullptr, &digest,
                             nullptr);
    const ASN1_OBJECT *digestOid = nullptr;
    X509_ALGOR_get0(&digestOid, nullptr, nullptr, digest);
    if (OBJ_obj2nid(digestOid) != NID_sha1)
        return QStringLiteral("digest is not SHA-1");

    // The stack only borrows the certificate, which has its own owner above. sk_X509_free()
    // releases the stack alone; freeing its elements as well would release the certificate twice.
    std::unique_ptr<STACK_OF(X509), void (*)(STACK_OF(X509) *)> certs(
        sk_X509_new_null(), [](STACK_OF(X509) * stack) { sk_X509_free(stack); });
    sk_X509_push(certs.get(), certificate.get());
    std::unique_ptr<BIO, decltype(&BIO_free)> out(BIO_new(BIO_s_mem()), BIO_free);
    // Only the posted certificate may have signed: the pack's own certificates do not count.
    const unsigned int flags = CMS_NO_SIGNER_CERT_VERIFY | CMS_NOINTERN | CMS_BINARY;
    // The certificate store may be null because the chain is not checked, and no detached data is
    // passed because the content has to be inside the pack. The verified content is written to
    // `out`.
    if (CMS_verify(cms.get(), certs.get(), nullptr, nullptr, out.get(), flags) != 1)
        return QStringLiteral("signature does not verify with the posted certificate");
    // Points into the BIO's own buffer. The length is passed on explicitly because the expected
    // content holds a zero byte.
    char *content = nullptr;
    const long length = BIO_get_mem_data(out.get(), &content);
    if (QByteArray(content, int(length)) != expectedContent)
        return QStringLiteral("signed content differs from data_to_sign");
    // An empty string means that all checks passed; scenarios() reports any other text as a fault.
    return QString();
}

TestReply brokerError()
{
    // The status stands both in the body and in the HTTP reply, so the task gets an HTTP failure
    // that also carries a message.
    return TestReply::json(QByteArray(R"({"status_code":500,"detail":")") + BrokerDetail + R"("})",
                           500);
}

} // namespace

class TestTaskSmartcardAuth : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void scenarios_data();
    void scenarios();
    void defaultSteps();

protected:
    // Installed on the application, so it sees the windows that the task opens by itself.
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void runAction(const QString &action);
    void record(const QString &entry);
    void checkWindow(QWidget *window);
    SmartcardDialog *visibleDialog() const;

    RequestFixture fixture;
    // Refers into `fixture`, which therefore has to be declared first: members are initialised in
    // the order of their declaration.
    TestBroker &broker = fixture.broker;
    // A pointer, so that each row can have a bench of its own and cleanup() can choose when it
    // goes.
    std::unique_ptr<TokenBench> bench;
    TestShell shell;
    // What the user saw, in order: "dialog:insert", "dialog:pin" or "box:" and the text of the
    // box.
    QStringList shown;
    // Collected here and checked at the end of scenarios(), because a failed check inside an event
    // filter would leave only the filter and the run would go on.
    QStringList windowFaults;
    // Keeps a box that is still around after its answer from being taken for the next one. Entries
    // of deleted boxes turn null, so a new box at the same address is not mistaken for an old one.
    QList<QPointer<MessageBox>> answeredBoxes;
    // the place of each token in the library's list, which the module decides
    QMap<QString, int> tokenIndexes;
    // The dialog whose page changes are already connected. It turns null with the dialog, so the
    // dialog of the next row is connected anew.
    QPointer<SmartcardDialog> watchedDialog;
};

void TestTaskSmartcardAuth::initTestCase()
{
    QVERIFY2(fixture.start(), qPrintable(broker.errorString()));
    // The rows compare box and error texts in English, so that language is loaded here explicitly.
    Localization *localization = Localization::getInstance();
    localization->init();
    localization->registerInfo({"en", "English", ":/translations/client-qt_en.qm"});
    QVERIFY(localization->load("en"));
    Styles::getInstance()->setCurrentStyle(QStringLiteral("light"), true);
    qApp->installEventFilter(this);
}

void TestTaskSmartcardAuth::init()
{
    shown.clear();
    windowFaults.clear();
    answeredBoxes.clear();
    // Not started yet: each test function calls start() with the tokens it needs.
    bench.reset(new TokenBench);
}

void TestTaskSmartcardAuth::cleanup()
{
    fixture.reset();
    // Withdrawn before the window is deleted, so that nothing asks the shell for a window that is
    // going away.
    ShellAccess::setInstance(nullptr);
    // Deletes the dialogs parented to it as well; the loops below find those without a parent.
    delete shell.window.data();
    // A failed row may leave windows behind; the next row must not find them.
    QList<QPointer<QWidget>> left;
    // Gathered first and deleted afterwards, because deleting one dialog may take others with it.
    // Their QPointers are null by then, and deleting null does nothing.
    for (QWidget *widget : QApplication::topLevelWidgets()) {
        if (qobject_cast<Dialog *>(widget))
            left << widget;
    }
    for (const QPointer<QWidget> &widget : qAsConst(left))
        delete widget.data();
    // a task that a failed row left running goes first: it holds the modules of this bench
    QTRY_COMPARE(TokenUtil::instanceCount, 0);
    // Last on purpose: the wait above ensures that no TokenUtil still uses the module.
    bench.reset();
}

bool TestTaskSmartcardAuth::eventFilter(QObject *watched, QEvent *event)
{
    // The widget test is what makes the static_cast below valid, as the filter gets events of
    // other objects too.
    if (event->type() != QEvent::Show || !watched->isWidgetType())
        return false;
    auto *widget = static_cast<QWidget *>(watched);
    if (auto *dialog = qobject_cast<SmartcardDialog *>(widget)) {
        checkWindow(dialog);
        auto *stack = dialog->findChild<QStackedWidget *>(QStringLiteral("stackedWidget"));
        // Reads the current page at the time of the call. Any page other than the insert page
        // counts as the PIN page.
        auto page = [stack]() {
            return stack->currentWidget()->objectName() == QLatin1String("insertTokenPage")
                       ? QStringLiteral("dialog:insert")
                       : QStringLiteral("dialog:pin");
        };
        // Needed besides the connection below: the page may have been set before the dialog was
        // visible, and then no later change would report it.
        record(page());
        // A dialog that is hidden and shown again must not be connected twice.
        if (watchedDialog != dialog) {
            watchedDialog = dialog;
            // A page switched while the dialog is hidden is not seen by the user, so it is left
            // out. With a token plugged in later, this adds "dialog:pin" after the "dialog:insert"
            // noted at the first show.
            connect(stack, &QStackedWidget::currentChanged, this, [this, dialog, page]() {
                if (dialog->isVisible())
                    record(page());
            });
        }
    } else if (auto *box = qobject_cast<MessageBox *>(widget)) {
        checkWindow(box);
        record(QStringLiteral("box:") + DialogDriver(box).text());
    }
    // The filter only watches; returning true would keep the window from handling its own show
    // event.
    return false;
}

void TestTaskSmartcardAuth::record(const QString &entry)
{
    // Drops direct repeats only: pin, pin gives one entry, while pin, box, pin gives three.
    // Showing the same page twice in a row therefore does not change the expected list.
    if (shown.isEmpty() || shown.last() != entry)
        shown.append(entry);
}

void TestTaskSmartcardAuth::checkWindow(QWidget *window)
{
    // With a main window, each window must be its child and block just that window. Without one,
    // it must have no parent and be non-modal.
    QWidget *expected = shell.mainWindow();
    const Qt::WindowModality modality = expected ? Qt::WindowModal : Qt::NonModal;
    if (window->parentWidget() != expected || window->windowModality() != modality)
        windowFaults.append(QStringLiteral("%1: parent %2, modality %3")
                                .arg(QLatin1String(window->metaObject()->className()))
                                .arg(window->parentWidget() ? "main window" : "none")
                                .arg(window->windowModality()));
}

SmartcardDialog *TestTaskSmartcardAuth::visibleDialog() const
{
    // Null means that no dialog is up yet, so the actions poll this instead of failing at once.
    const QList<Dialog *> found = DialogDriver::findAll("SmartcardDialog");
    return found.isEmpty() ? nullptr : qobject_cast<SmartcardDialog *>(found.last());
}

// The user's actions, one at a time, each once the window it needs is there:
//   plug             the token is plugged in (the insert page must be showing)
//   ok               OK on the insert page
//   pin:<text>       the PIN typed on the PIN page, then OK
//   token:<label>    the token of that label chosen in the dialog
//   error:<text>     the PIN page's error line reads so ("\n" written as "\\n")
//   okEnabled:<0|1>  whether OK on the PIN page can be pressed
//   box:<button>     the next message box answered: retry, cancel, close, or x (window closed)
//   cancel           Cancel on the dialog
void TestTaskSmartcardAuth::runAction(const QString &action)
{
    // Takes everything after the first colon, so the argument may hold colons itself. Actions
    // without a colon get an empty one.
    const QString argument = action.section(QLatin1Char(':'), 1);
    // Gives an empty name while there is no dialog, which lets QTRY_COMPARE keep waiting for the
    // page.
    auto page = [this]() {
        SmartcardDialog *dialog = visibleDialog();
        return dialog ? dialog->findChild<QStackedWidget *>(QStringLiteral("stackedWidget"))
                            ->currentWidget()
                            ->objectName()
                      : QString();
    };
    // Null without a dialog, so an action waits for its page or dialog before it uses the result.
    auto child = [this](const char *name) -> QWidget * {
        SmartcardDialog *dialog = visibleDialog();
        return dialog ? dialog->findChild<QWidget *>(QLatin1String(name)) : nullptr;
    };

    if (action == QLatin1String("plug")) {
        QTRY_COMPARE(page(), QStringLiteral("insertTokenPage"));
        bench->shim().plugIn();
    } else if (action == QLatin1String("ok")) {
        QTRY_COMPARE(page(), QStringLiteral("insertTokenPage"));
        QTest::mouseClick(child("okButton"), Qt::LeftButton);
    } else if (action.startsWith(QLatin1String("pin:"))) {
        QTRY_COMPARE(page(), QStringLiteral("typePinPage"));
        // A click on a disabled button would have no effect, and the run would then wait for
        // something that never comes.
        QTRY_VERIFY(child("okButton")->isEnabled());
        auto *edit = static_cast<QLineEdit *>(child("pinLineEdit"));
        // After a wrong PIN the field may still hold text; without this the next PIN would be
        // appended to it.
        edit->clear();
        edit->insert(argument);
        QTest::mouseClick(child("okButton"), Qt::LeftButton);
    } else if (action.startsWith(QLatin1String("token:"))) {
        QTRY_COMPARE(page(), QStringLiteral("typePinPage"));
        // Stops on a label that was not found. The lookup in the next line would otherwise add it
        // with index 0 and choose some other token.
        QVERIFY2(tokenIndexes.contains(argument), qPrintable(argument));
        // Relies on the combo box listing the tokens in the library's order, since that is how the
        // indexes were found.
        static_cast<QComboBox *>(child("tokensComboBox"))->setCurrentIndex(tokenIndexes[argument]);
    } else if (action.startsWith(QLatin1String("error:"))) {
        QTRY_COMPARE(page(), QStringLiteral("typePinPage"));
        QString expected = argument;
        // "error:\\n" in a row thus expects a label with a single line break and no other text.
        expected.replace(QStringLiteral("\\n"), QStringLiteral("\n"));
        // Read once, without polling: the dialog has to be up to date as soon as the choice of the
        // token returns.
        QCOMPARE(static_cast<QLabel *>(child("errorLabel"))->text(), expected);
    } else if (action.startsWith(QLatin1String("okEnabled:"))) {
        QTRY_COMPARE(page(), QStringLiteral("typePinPage"));
        QCOMPARE(child("okButton")->isEnabled(), argument == QLatin1String("1"));
    } else if (action.startsWith(QLatin1String("box:"))) {
        MessageBox *box = nullptr;
        // Runs again on each poll and skips the boxes already answered. With two "box:" actions in
        // a row, the second waits for a new box.
        QTRY_VERIFY([&]() {
            for (Dialog *found : DialogDriver::findAll("MessageBox")) {
                auto *candidate = qobject_cast<MessageBox *>(found);
                if (!answeredBoxes.contains(candidate))
                    box = candidate;
            }
            return box != nullptr;
        }());
        // Noted before the click, because the box may no longer exist after it.
        answeredBoxes.append(box);
        DialogDriver driver(box);
        // Every argument other than x, retry and cancel presses Close.
        if (argument == QLatin1String("x"))
            driver.closeWindow();
        else if (argument == QLatin1String("retry"))
            QVERIFY2(driver.click(QDialogButtonBox::Retry), qPrintable(driver.describe()));
        else if (argument == QLatin1String("cancel"))
            QVERIFY2(driver.click(QDialogButtonBox::Cancel), qPrintable(driver.describe()));
        else
            QVERIFY2(driver.click(QDialogButtonBox::Close), qPrintable(driver.describe()));
    } else if (action == QLatin1String("cancel")) {
        QTRY_VERIFY(visibleDialog());
        QTest::mouseClick(child("cancelButton"), Qt::LeftButton);
    } else {
        QFAIL(qPrintable(QStringLiteral("unknown action %1").arg(action)));
    }
}

void TestTaskSmartcardAuth::scenarios_data()
{
    // Each row gives the setup first, then the user's actions, then what has to come of them.
    QTest::addColumn<Tokens>("tokens");
    // variables of the test module ("NAME=value"), and "hidden" for tokens not yet plugged in
    QTest::addColumn<QStringList>("shim");
    QTest::addColumn<bool>("withMainWindow");
    // Kinds of reply in call order: "ok", "error" or, for a login, "nokdc". The last one also
    // serves all further calls.
    QTest::addColumn<QStringList>("loginReplies");
    // As above, with "empty" for a reply whose response field holds no ticket.
    QTest::addColumn<QStringList>("finalizeReplies");
    QTest::addColumn<QStringList>("actions");
    // an action the user takes while the broker holds the first certificate request
    QTest::addColumn<QString>("duringLogin");
    QTest::addColumn<QStringList>("expectedShown");
    QTest::addColumn<QStringList>("expectedRequests");
    // 1 is success. In these rows 101 follows a Cancel, 100 a single token that can not be used,
    // and 102 a failed signature.
    QTest::addColumn<int>("expectedResult");
    // the token whose first certificate logs in, when the run succeeds
    QTest::addColumn<QString>("loggedInToken");

    const QString pin = QString::fromLatin1(SoftHsmTokens::UserPin);
    const QString rightPin = QStringLiteral("pin:") + pin;
    const QString wrongPin = QStringLiteral("pin:") + QLatin1String(WrongPin);
    const Tokens alpha{token("alpha", {"ivan"})};
    const Tokens alphaBeta{token("alpha", {"ivan"}), token("beta", {"olga"})};
    const QStringList ok{"ok"};
    const QStringList none;
    const QString unsupported = QStringLiteral(
        "This smart card can not be used for remote access. \nPlease try another one.");
    const QString noCertificates = QStringLiteral("Failed to load certificates.\n");
    const QStringList both{"login", "finalize"};

    QTest::newRow("one token, right PIN")
        << alpha << none << true << ok << ok << QStringList{rightPin} << QString()
        << QStringList{"dialog:pin"} << both << 1 << "alpha";
    // The first OK comes before any token is there and must leave the insert page open. That page
    // is listed once, as it did not change.
    QTest::newRow("token plugged in while the insert page waits")
        << alpha << QStringList{"hidden"} << true << ok << ok
        << QStringList{"ok", "plug", "ok", rightPin} << QString()
        << QStringList{"dialog:insert", "dialog:pin"} << both << 1 << "alpha";
    QTest::newRow("Cancel on the insert page")
        << alpha << QStringList{"hidden"} << true << ok << ok << QStringList{"cancel"} << QString()
        << QStringList{"dialog:insert"} << none << 101 << QString();
    // The broker hears nothing of the wrong PIN: there is one login call, made after the right
    // one.
    QTest::newRow("wrong PIN, Retry, right PIN")
        << alpha << none << true << ok << ok << QStringList{wrongPin, "box:retry", rightPin}
        << QString() << QStringList{"dialog:pin", "box:Wrong PIN."} << both << 1 << "alpha";
    QTest::newRow("wrong PIN, Cancel")
        << alpha << none << true << ok << ok << QStringList{wrongPin, "box:cancel"} << QString()
        << QStringList{"dialog:pin", "box:Wrong PIN."} << none << 101 << QString();
    QTest::newRow("single token without certificates")
        << Tokens{token("alpha", {})} << none << true << ok << ok << QStringList{"box:close"}
        << QString() << QStringList{"box:" + noCertificates} << none << 100 << QString();
    // Closing the window has to count as Close, so the result is the same 100 as in the row
    // before.
    QTest::newRow("failure box closed by the window")
        << Tokens{token("alpha", {})} << none << true << ok << ok << QStringList{"box:x"}
        << QString() << QStringList{"box:" + noCertificates} << none << 100 << QString();
    QTest::newRow("single unsupported token")
        << alpha << QStringList{"NO_MECHANISMS=alpha"} << true << ok << ok
        << QStringList{"box:close"} << QString() << QStringList{"box:" + unsupported} << none << 100
        << QString();
    // Choosing alpha must show the error inside the dialog and block OK, with no message box.
    // Choosing beta must clear the error again, so the run can go on.
    QTest::newRow("two tokens of one name, certificates on the second")
        << Tokens{token("alpha", {}), token("beta", {"olga"})}
        << QStringList{QStringLiteral("SLOT_DESCRIPTION=") + SharedReader} << true << ok << ok
        << QStringList{"token:alpha", "error:Failed to load certificates.\\n",
                       "okEnabled:0", "token:beta",
                       "error:\\n",   rightPin}
        << QString() << QStringList{"dialog:pin"} << both << 1 << "beta";
    // An unsupported token must not spoil the dialog: going back to alpha has to enable OK again.
    QTest::newRow("two tokens, the chosen one unsupported")
        << alphaBeta << QStringList{"NO_MECHANISMS=beta"} << true << ok << ok
        << QStringList{"token:beta",  "error:" + QString(unsupported).replace("\n", "\\n"),
                       "okEnabled:0", "token:alpha",
                       "okEnabled:1", rightPin}
        << QString() << QStringList{"dialog:pin"} << both << 1 << "alpha";
    // Retry repeats just the failed call. The PIN is typed once, so the user is not asked for it
    // again.
    QTest::newRow("broker error with a message, Retry")
        << alpha << none << true << QStringList{"error", "ok"} << ok
        << QStringList{rightPin, "box:retry"} << QString()
        << QStringList{"dialog:pin", QStringLiteral("box:") + BrokerDetail}
        << QStringList{"login", "login", "finalize"} << 1 << "alpha";
    // The HTTP call succeeds here, yet a missing field has to be treated as a failure that can be
    // retried.
    QTest::newRow("reply without kdc_req, Retry")
        << alpha << none << true << QStringList{"nokdc", "ok"} << ok
        << QStringList{rightPin, "box:retry"} << QString()
        << QStringList{"dialog:pin", "box:Data parsing error."}
        << QStringList{"login", "login", "finalize"} << 1 << "alpha";
    QTest::newRow("reply without kdc_req, Cancel")
        << alpha << none << true << QStringList{"nokdc"} << ok
        << QStringList{rightPin, "box:cancel"} << QString()
        << QStringList{"dialog:pin", "box:Data parsing error."} << QStringList{"login"} << 101
        << QString();
    QTest::newRow("finalize refused, Cancel on the network box")
        << alpha << none << true << ok << QStringList{"error"}
        << QStringList{rightPin, "box:cancel"} << QString()
        << QStringList{"dialog:pin", QStringLiteral("box:") + BrokerDetail} << both << 101
        << QString();
    // The failed finalize call is repeated alone; there is no second login call.
    QTest::newRow("finalize without response, Retry")
        << alpha << none << true << ok << QStringList{"empty", "ok"}
        << QStringList{rightPin, "box:retry"} << QString()
        << QStringList{"dialog:pin", "box:Data parsing error."}
        << QStringList{"login", "finalize", "finalize"} << 1 << "alpha";
    // The login call goes through, then the signature fails. The run ends without a message box
    // and without a finalize call.
    QTest::newRow("signing fails on the card")
        << alpha << QStringList{"FAIL_SIGN=alpha"} << true << ok << ok << QStringList{rightPin}
        << QString() << QStringList{"dialog:pin"} << QStringList{"login"} << 102 << QString();
    // The PIN was given for alpha, so alpha has to sign even though the dialog shows beta by the
    // time the reply arrives.
    QTest::newRow("token changed in the dialog after the PIN login")
        << alphaBeta << none << true << ok << ok << QStringList{"token:alpha", rightPin}
        << "token:beta" << QStringList{"dialog:pin"} << both << 1 << "alpha";
    QTest::newRow("no main window")
        << alpha << none << false << ok << ok << QStringList{rightPin} << QString()
        << QStringList{"dialog:pin"} << both << 1 << "alpha";
    // The box has to appear without a parent too, and Retry has to keep beta as the chosen token.
    QTest::newRow("no main window, wrong PIN box")
        << alphaBeta << none << false << ok << ok
        << QStringList{"token:beta", wrongPin, "box:retry", rightPin} << QString()
        << QStringList{"dialog:pin", "box:Wrong PIN."} << both << 1 << "beta";
}

void TestTaskSmartcardAuth::scenarios()
{
    QFETCH(Tokens, tokens);
    QFETCH(QStringList, shim);
    QFETCH(bool, withMainWindow);
    QFETCH(QStringList, loginReplies);
    QFETCH(QStringList, finalizeReplies);
    QFETCH(QStringList, actions);
    QFETCH(QString, duringLogin);
    QFETCH(QStringList, expectedShown);
    QFETCH(QStringList, expectedRequests);
    QFETCH(int, expectedResult);
    QFETCH(QString, loggedInToken);

    // Comes before the probe and the task, as both use the module that is set up here.
    QVERIFY2(bench->start(tokens), qPrintable(bench->errorString()));
    // "NO_MECHANISMS=alpha" is split at the first "=" into the name NO_MECHANISMS and the value
    // alpha.
    for (const QString &setting : shim) {
        if (setting == QLatin1String("hidden"))
            bench->shim().hideTokensUntilPlugged();
        else
            bench->shim().set(qPrintable(setting.section('=', 0, 0)), setting.section('=', 1));
    }
    // The probe below has a scope of its own, so it is gone before the task is created and does
    // not count in TokenUtil::instanceCount.
    tokenIndexes.clear();
    {
        // Tokens are told apart by their certificates; one without any is the one left over.
        TokenUtil probe;
        int count = 0;
        probe.enumerateTokens(count);
        QStringList unnamed;
        for (const SoftHsmTokens::Token &setup : qAsConst(tokens)) {
            if (setup.certificates.isEmpty())
                unnamed << setup.label;
        }
        for (int i = 0; i < count; ++i) {
            std::vector<std::string> names;
            // The certificates are read from the current token, so the token has to be chosen
            // first.
            probe.setCurrentToken(std::size_t(i));
            probe.getCertificatesList(names);
            for (const SoftHsmTokens::Token &setup : qAsConst(tokens)) {
                // Skips the four characters of "/CN=": "/CN=ivan" gives "ivan", which upnName()
                // turns into the name the library is expected to list.
                const QString first = setup.certificates.isEmpty()
                                          ? QString()
                                          : setup.certificates.first().subject.mid(4);
                if (!names.empty()
                    && QString::fromStdString(names.front()) == upnName(qPrintable(first)))
                    tokenIndexes.insert(setup.label, i);
            }
            // Clear only if one token has no certificates. With two of them neither gets an index,
            // and a "token:" action for either would fail.
            if (names.empty() && unnamed.size() == 1)
                tokenIndexes.insert(unnamed.first(), i);
        }
    }
    if (withMainWindow) {
        // On the heap because cleanup() deletes it, also after a failed row. Without a main window
        // no shell is set at all.
        shell.window = new QMainWindow;
        shell.window->resize(640, 480);
        shell.window->show();
        ShellAccess::setInstance(&shell);
    }

    // The broker: scripted replies, and every signed pack checked as its KDC would.
    const QByteArray toSign = dataToSign();
    // The handlers refer to these locals, so they may run only while this function does.
    QStringList verification;
    int loginCalls = 0;
    int finalizeCalls = 0;
    QByteArray postedCertificate;
    broker.addRoute("PATCH", LoginPath, [&](const TestRequest &request) {
        // With {"error", "ok"} call 0 gets "error", and call 1 and later ones get "ok". A list of
        // one entry answers every call alike.
        const QString kind = loginReplies.value(qMin(loginCalls, loginReplies.size() - 1));
        // The action runs before the reply is returned, so the task is still waiting for it. The
        // counter goes up first, because runAction() may run the event loop.
        if (loginCalls++ == 0 && !duringLogin.isEmpty())
            runAction(duringLogin);
        // Kept for the finalize call, whose signature must belong to the certificate posted here.
        postedCertificate = QByteArray::fromBase64(QJsonDocument::fromJson(request.body)
                                                       .object()
                                                       .value("certificate")
                                                       .toString()
                                                       .toLatin1());
        if (kind == QLatin1String("error"))
            return brokerError();
        QJsonObject reply{{"data_to_sign", QString::fromLatin1(toSign.toBase64())}};
        if (kind != QLatin1String("nokdc"))
            reply.insert("kdc_req", KdcReq);
        return TestReply::json(QJsonDocument(reply).toJson(QJsonDocument::Compact));
    });
    broker.addRoute("PATCH", FinalizePath, [&](const TestRequest &request) {
        const QString kind = finalizeReplies.value(qMin(finalizeCalls, finalizeReplies.size() - 1));
        ++finalizeCalls;
        const QJsonObject body = QJsonDocument::fromJson(request.body).object();
        const QByteArray packText = body.value("signed_authpack").toString().toLatin1();
        // Any character outside the alphabet yields an empty pack instead of being skipped, and
        // verifyAuthpack() then reports it.
        const QByteArray pack =
            QByteArray::fromBase64(packText, QByteArray::AbortOnBase64DecodingErrors);
        // Also adds an empty entry when all is well. Faults are collected because a test macro can
        // not leave a function that has to return a reply.
        verification << verifyAuthpack(pack, postedCertificate, toSign);
        // standard alphabet with "=" padding, nothing else
        if (pack.toBase64() != packText)
            verification << QStringLiteral("signed_authpack is not standard Base64");
        if (body.value("kdc_req_body").toString() != KdcReq)
            verification << QStringLiteral("kdc_req_body changed on the way");
        if (kind == QLatin1String("error"))
            return brokerError();
        if (kind == QLatin1String("empty"))
            return TestReply::json(R"({"response":""})");
        return TestReply::json(QByteArray(R"({"response":")") + Ticket + R"("})");
    });

    // Starts before the task is created, so that its whole life is covered.
    LogCapture log;
    QVERIFY(log.isValid());
    TaskSmartcardAuth::Params params;
    params.serverUrl = broker.baseUrl().toString();
    params.auth.pkinit_support = QStringLiteral("true");
    params.auth.pkinit_login = broker.url(QLatin1String(LoginPath)).toString();
    params.auth.pkinit_finalize = broker.url(QLatin1String(FinalizePath)).toString();
    // The task deletes itself after it has finished; the QPointer shows when that has happened.
    QPointer<TaskSmartcardAuth> task = new TaskSmartcardAuth(params);
    QSignalSpy finished(task.data(), &Task::finished);
    struct Results
    {
        // Copied while the finished signal is handled, because the task may be gone by the time
        // they are compared.
        QString tgt, username, description, pin, driverPath;
        // Starts as true, so results that were never filled in can not pass for a success.
        bool leastOneEmpty = true;
    } results;
    connect(task.data(), &Task::finished, this, [&results, task]() {
        results = {task->getTgt(),
                   task->getUsername(),
                   task->getSmartcardDescription(),
                   task->getSmartcardPin(),
                   task->getSmartcardDriverPath(),
                   task->isLeastOneResultEmpty()};
    });
    QVERIFY(task->execute());

    for (const QString &action : qAsConst(actions)) {
        runAction(action);
        // A failed check inside runAction() leaves only that function, so the failure has to be
        // looked for here.
        if (QTest::currentTestFailed()) {
            qWarning("shown so far: %s", qPrintable(shown.join(" | ")));
            // Ends the run, so that cleanup() does not wait for the TokenUtil of a task that no
            // one will answer.
            if (task)
                task->terminate(0);
            return;
        }
    }
    QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, 10000);
    QCOMPARE(finished.at(0).at(0).toInt(), expectedResult);
    QTRY_VERIFY(task.isNull());
    // Counted again after the task is gone, to catch a second signal sent while it was shutting
    // down.
    QCOMPARE(finished.size(), 1);
    // every window of the task went with it
    QTRY_VERIFY(DialogDriver::findAll("Dialog").isEmpty());
    QCOMPARE(TokenUtil::instanceCount, 0);

    // Compared after all windows have closed, so a window that came up late is in the list too.
    QCOMPARE(shown, expectedShown);
    QVERIFY2(windowFaults.isEmpty(), qPrintable(windowFaults.join("; ")));

    QStringList reached;
    QList<QByteArray> loginBodies;
    for (const TestRequest &request : broker.requests()) {
        QCOMPARE(request.method, QByteArray("PATCH"));
        if (request.path == LoginPath) {
            reached << "login";
            loginBodies << request.body;
        } else {
            // An unexpected request is listed with its target, so it shows in the comparison.
            reached << (request.path == FinalizePath ? "finalize" : request.target);
        }
    }
    QCOMPARE(reached, expectedRequests);
    // a retried call carries what the first one did
    for (const QByteArray &body : qAsConst(loginBodies))
        QCOMPARE(body, loginBodies.first());
    for (const QString &fault : qAsConst(verification))
        QVERIFY2(fault.isEmpty(), qPrintable(fault));

    // Follows one certificate all the way: from the bench to the posted body, and from there to
    // the user name that the task reports.
    if (!loggedInToken.isEmpty()) {
        const QByteArray certificate = bench->tokens().certificates(loggedInToken).value(0);
        QVERIFY(!certificate.isEmpty());
        QCOMPARE(postedCertificate, certificate);
        const QJsonObject login = QJsonDocument::fromJson(loginBodies.value(0)).object();
        // standard Base64 with padding
        QCOMPARE(login.value("certificate").toString(),
                 QString::fromLatin1(certificate.toBase64()));
        const QString user =
            loggedInToken == QLatin1String("alpha") ? upnName("ivan") : upnName("olga");
        QCOMPARE(login.value("username").toString(), user);
        QCOMPARE(results.username, user);
        QCOMPARE(results.tgt, QString::fromLatin1(Ticket));
        QCOMPARE(results.pin, QString::fromLatin1(SoftHsmTokens::UserPin));
        QCOMPARE(results.driverPath, bench->driverPath());
        QVERIFY(!results.description.isEmpty());
        // The description is known only where the row sets it; for the other rows it is enough
        // that there is one.
        if (shim.contains(QStringLiteral("SLOT_DESCRIPTION=") + SharedReader))
            QCOMPARE(results.description, QString::fromLatin1(SharedReader));
        QVERIFY(!results.leastOneEmpty);
    } else {
        // A failed run must not hand out a ticket, however far it got.
        QVERIFY(results.tgt.isEmpty());
        QVERIFY(results.leastOneEmpty);
    }

    // the PIN, a mistyped PIN and the ticket never reach the log
    const QByteArray written = log.contents();
    // An empty log would pass the search below without proving anything.
    QVERIFY(!written.isEmpty());
    for (const char *secret : {SoftHsmTokens::UserPin, WrongPin, Ticket})
        QVERIFY2(!written.contains(secret), secret);
}

void TestTaskSmartcardAuth::defaultSteps()
{
    QVERIFY2(bench->start({}), qPrintable(bench->errorString()));
    // Never executed, so it does not delete itself and can live on the stack.
    TaskSmartcardAuth task({QStringLiteral("https://broker.example"), ServerAuth()});
    QCOMPARE(task.getDefaultSteps(), (QList<int>{0, 1, 2, 3, 4}));
    QCOMPARE(task.getResultName(TaskSmartcardAuth::AuthFailed), QStringLiteral("AuthFailed"));
    // built, not shown: the first step decides which page opens
    QTRY_VERIFY(DialogDriver::findAll("SmartcardDialog").isEmpty());
}

QTEST_MAIN(TestTaskSmartcardAuth)
#include "tst_tasksmartcardauth.moc"
