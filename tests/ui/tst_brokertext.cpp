#include "clientlanguages.h"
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
};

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
    const QStringList places{"message box text", "message box informative text", "busy dialog",
                             "login dialog error", "second-factor prompt"};
    for (const QString &place : places) {
        QTest::newRow(qPrintable(place + QStringLiteral(", link"))) << place << link;
        QTest::newRow(qPrintable(place + QStringLiteral(", bold and an entity"))) << place << bold;
    }
}

void TestBrokerText::shownAsWritten()
{
    QFETCH(QString, place);
    QFETCH(QString, text);

    const TranslatableText brokerText = TranslatableText::noTr(text);
    std::unique_ptr<QDialog> dialog;
    const char *labelName = nullptr;
    if (place.startsWith(QLatin1String("message box"))) {
        const bool informative = place.endsWith(QLatin1String("informative text"));
        MessageParams params = MessageParams::getOk(
            informative ? TranslatableText::noTr(QStringLiteral("Connection error.")) : brokerText,
            informative ? brokerText : TranslatableText(), MessageParams::Critical);
        dialog.reset(new MessageBox(params, nullptr));
        labelName = informative ? "informativeText" : "text";
    } else if (place == QLatin1String("busy dialog")) {
        auto *busy = new OperationDialog(nullptr);
        busy->setText(text);
        dialog.reset(busy);
        labelName = "text";
    } else if (place == QLatin1String("login dialog error")) {
        auto *login = new ServerConnectionDialog(nullptr);
        login->setErrorInfo(brokerText);
        login->setShowError(true);
        dialog.reset(login);
        labelName = "errorInfo";
    } else {
        auto *otp = new OTPDialog(nullptr);
        otp->setPasswordLabel(brokerText);
        dialog.reset(otp);
        labelName = "passwordLabel";
    }
    dialog->setAttribute(Qt::WA_DeleteOnClose, false);
    dialog->show();
    auto *label = dialog->findChild<QLabel *>(QLatin1String(labelName));
    QVERIFY(label);
    QCOMPARE(label->text(), text);
    QCOMPARE(labelDisplay(label), text);
}

QTEST_MAIN(TestBrokerText)
#include "tst_brokertext.moc"
