/*
 * Takes a screenshot of each page of the smart card dialog in two themes and two languages and
 * checks that nothing is cut off by the fixed width of 480. The table gives the combinations; the
 * test sets language and theme first, then builds a dialog, brings it to the wanted page and
 * measures the widgets after the picture is taken.
 */
#include "localization.h"
#include "screenshot.h"
#include "smartcarddialog.h"
#include "style.h"
#include "styles.h"
#include "xvfbserver.h"

#include <QtTest>
#include <QtWidgets>

class TestSmartcardDialogScreen : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void pages_data();
    void pages();
};

void TestSmartcardDialogScreen::initTestCase()
{
    QCOMPARE(QGuiApplication::platformName(), QStringLiteral("xcb"));
    Localization *localization = Localization::getInstance();
    localization->init();
    localization->registerInfo({"en", "English", ":/translations/client-qt_en.qm"});
    localization->registerInfo({"ru", QStringLiteral("Русский"), ":/translations/client-qt_ru.qm"});
}

void TestSmartcardDialogScreen::pages_data()
{
    QTest::addColumn<QString>("theme");
    QTest::addColumn<QString>("language");
    QTest::addColumn<bool>("pinPage");

    // Two themes, two languages and two pages make eight rows, with tags such as "dark ru pin".
    for (const char *theme : {"light", "dark"}) {
        for (const char *language : {"en", "ru"}) {
            for (bool pinPage : {false, true}) {
                QTest::addRow("%s %s %s", theme, language, pinPage ? "pin" : "insert")
                    << QString::fromLatin1(theme) << QString::fromLatin1(language) << pinPage;
            }
        }
    }
}

void TestSmartcardDialogScreen::pages()
{
    QFETCH(QString, theme);
    QFETCH(QString, language);
    QFETCH(bool, pinPage);

    QVERIFY(Localization::getInstance()->load(language));
    Styles::getInstance()->setCurrentStyle(theme, true);
    QPointer<SmartcardDialog> dialog = new SmartcardDialog;
    dialog->setServerUrl(QStringLiteral("https://broker.example.org"));
    // The PIN page gets two tokens, so that the token selector takes up room too, and an error
    // text: a full page is the harder case for the layout.
    if (pinPage) {
        dialog->setUserCredentialsMode();
        dialog->setSmartcardsList({"Aktiv Rutoken ECP 00 00", "SoftHSM slot ID 0x2"});
        dialog->setCertsList({"ivan.petrov@EXAMPLE.ORG", "Иван Петров (администратор)"});
        dialog->setErrorMessage(TranslatableText("TaskSmartcardAuth", "Wrong PIN."));
    } else {
        dialog->waitSmartcardPluggingIn();
    }

    QString error;
    // Gives, for example, smartcarddialog-pin-ru. The theme is handed to Screenshot::take()
    // separately.
    const QString name =
        QStringLiteral("smartcarddialog-%1-%2").arg(pinPage ? "pin" : "insert", language);
    const QImage image = Screenshot::take(dialog, name, theme, &error);
    QVERIFY2(!image.isNull(), qPrintable(error));
    QCOMPARE(image.width(), 480);
    QCOMPARE(dialog->width(), 480);

    // Nothing of the page shown is cut off by the fixed size.
    const QWidget *page =
        dialog->findChild<QStackedWidget *>(QStringLiteral("stackedWidget"))->currentWidget();
    // Direct children are enough: what lies deeper belongs to the inside of another widget. Hidden
    // ones are skipped, since they need no room.
    for (QWidget *widget : page->findChildren<QWidget *>(QString(), Qt::FindDirectChildrenOnly)) {
        if (!widget->isVisible())
            continue;
        const QRect inDialog(widget->mapTo(dialog, QPoint(0, 0)), widget->size());
        QVERIFY2(dialog->rect().contains(inDialog), qPrintable(widget->objectName()));
        // Lying inside the dialog is not enough: a squeezed widget would pass that test and still
        // cut its own text.
        QVERIFY2(widget->height() >= widget->minimumSizeHint().height(),
                 qPrintable(widget->objectName()));
    }
    if (!pinPage) {
        auto *reader = dialog->findChild<QLabel *>(QStringLiteral("smartcardReaderImage"));
        QVERIFY(reader->pixmap() && !reader->pixmap()->isNull());
        // A label lower than its pixmap would clip the picture.
        QVERIFY(reader->height() >= reader->pixmap()->height());
    }
    for (const char *button : {"okButton", "cancelButton"}) {
        auto *widget = dialog->findChild<QPushButton *>(QLatin1String(button));
        const QRect inDialog(widget->mapTo(dialog, QPoint(0, 0)), widget->size());
        QVERIFY2(dialog->rect().contains(inDialog), button);
    }

    dialog->close();
    // Closing only posts the deletion, so it is carried out here before the next row builds its
    // dialog.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY(!dialog);
}

SLVN_XVFB_TEST_MAIN(TestSmartcardDialogScreen)
#include "tst_smartcarddialogscreen.moc"
