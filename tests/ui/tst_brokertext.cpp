#include "clientlanguages.h"
#include "displaytext.h"
#include "messagebox.h"
#include "messageparams.h"
#include "operationdialog.h"
#include "otpdialog.h"
#include "serverconnectiondialog.h"
#include "tooltipprobe.h"

#include <QtTest>
#include <QtWidgets>

#include <memory>

// The dialogs that show what a broker wrote (its error details, messages and prompts) show it as
// written: markup in it neither styles the dialog nor hides a part of the text.
class TestBrokerText : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void shownAsWritten_data();
    void shownAsWritten();
    void longTextsCut_data();
    void longTextsCut();
    void cutKeepsWholeCharacters();

private:
    // The dialog that shows `text` at `place`, and the object name of its label.
    static QDialog *dialogShowing(const QString &place, const QString &text,
                                  const char **labelName);
};

namespace {

const QStringList Places{"message box text", "message box informative text", "busy dialog",
                         "login dialog error", "second-factor prompt"};

} // namespace

void TestBrokerText::initTestCase()
{
    QVERIFY(useClientLanguagesAndLightTheme());
}

void TestBrokerText::shownAsWritten_data()
{
    QTest::addColumn<QString>("place");
    QTest::addColumn<QString>("text");

    const QString link = QStringLiteral("<a href=\"https://evil.example\">Call us</a>");
    const QString bold = QStringLiteral("<b>Closed</b> until noon &amp; later");
    for (const QString &place : Places) {
        QTest::newRow(qPrintable(place + QStringLiteral(", link"))) << place << link;
        QTest::newRow(qPrintable(place + QStringLiteral(", bold and an entity"))) << place << bold;
    }
}

QDialog *TestBrokerText::dialogShowing(const QString &place, const QString &text,
                                       const char **labelName)
{
    const TranslatableText brokerText = TranslatableText::noTr(text);
    QDialog *dialog = nullptr;
    if (place.startsWith(QLatin1String("message box"))) {
        const bool informative = place.endsWith(QLatin1String("informative text"));
        MessageParams params = MessageParams::getOk(
            informative ? TranslatableText::noTr(QStringLiteral("Connection error.")) : brokerText,
            informative ? brokerText : TranslatableText(), MessageParams::Critical);
        params.title = brokerText;
        dialog = new MessageBox(params, nullptr);
        *labelName = informative ? "informativeText" : "text";
    } else if (place == QLatin1String("busy dialog")) {
        auto *busy = new OperationDialog(nullptr);
        busy->setText(text);
        busy->setWindowTitleTr(brokerText);
        dialog = busy;
        *labelName = "text";
    } else if (place == QLatin1String("login dialog error")) {
        auto *login = new ServerConnectionDialog(nullptr);
        login->setErrorInfo(brokerText);
        login->setShowError(true);
        dialog = login;
        *labelName = "errorInfo";
    } else {
        auto *otp = new OTPDialog(nullptr);
        otp->setPasswordLabel(brokerText);
        dialog = otp;
        *labelName = "passwordLabel";
    }
    dialog->setAttribute(Qt::WA_DeleteOnClose, false);
    return dialog;
}

void TestBrokerText::shownAsWritten()
{
    QFETCH(QString, place);
    QFETCH(QString, text);

    const char *labelName = nullptr;
    std::unique_ptr<QDialog> dialog(dialogShowing(place, text, &labelName));
    dialog->show();
    auto *label = dialog->findChild<QLabel *>(QLatin1String(labelName));
    QVERIFY(label);
    QCOMPARE(label->text(), text);
    QCOMPARE(labelDisplay(label), text);
}

void TestBrokerText::longTextsCut_data()
{
    QTest::addColumn<QString>("place");
    for (const QString &place : Places)
        QTest::newRow(qPrintable(place)) << place;
}

// A broker's message of megabytes reaches the dialog cut, before any layout, and the dialog
// answers at once; its title likewise where the broker's words make it.
void TestBrokerText::longTextsCut()
{
    QFETCH(QString, place);
    const QString text = QStringLiteral("<b>") + QString(8 * 1024 * 1024, QLatin1Char('w'));

    const char *labelName = nullptr;
    std::unique_ptr<QDialog> dialog(dialogShowing(place, text, &labelName));
    dialog->show();
    QVERIFY(QTest::qWaitForWindowExposed(dialog.get()));
    auto *label = dialog->findChild<QLabel *>(QLatin1String(labelName));
    QVERIFY(label);
    // a message box gives a word too wide for it places to wrap, which have no width
    const QString shown = label->text().remove(QChar(0x200B));
    QCOMPARE(shown, displayText(text));
    QCOMPARE(shown.size(), DisplayTextMaxLength + 1);
    QVERIFY(shown.startsWith(QLatin1String("<b>www")));
    QVERIFY(shown.endsWith(QChar(0x2026)));
    if (place == QLatin1String("message box text") || place == QLatin1String("busy dialog"))
        QCOMPARE(dialog->windowTitle().size(), DisplayTextMaxLength + 1);
}

void TestBrokerText::cutKeepsWholeCharacters()
{
    const QString smiley = QStringLiteral("\U0001F600");
    QCOMPARE(displayText(QString(DisplayTextMaxLength, QLatin1Char('a'))),
             QString(DisplayTextMaxLength, QLatin1Char('a')));
    // the bound would fall between the two halves of a character outside the basic plane
    const QString across = QString(DisplayTextMaxLength - 1, QLatin1Char('a')) + smiley;
    QCOMPARE(displayText(across),
             QString(DisplayTextMaxLength - 1, QLatin1Char('a')) + QChar(0x2026));
    const QString within = QString(DisplayTextMaxLength - 2, QLatin1Char('a')) + smiley + "b";
    QCOMPARE(displayText(within),
             QString(DisplayTextMaxLength - 2, QLatin1Char('a')) + smiley + QChar(0x2026));
}

QTEST_MAIN(TestBrokerText)
#include "tst_brokertext.moc"
