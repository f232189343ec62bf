#include "clientlanguages.h"
#include "dialogdriver.h"
#include "displaytext.h"
#include "messagebox.h"
#include "messageparams.h"
#include "screenshot.h"
#include "xvfbserver.h"

#include <QtTest>
#include <QtWidgets>

// A message box on a small screen (1024 x 768, a real X server) shows all that it was given to
// say: a word too wide for a line, such as a host name a broker chose or a link named, wraps
// within the box instead of running past its edge, and a text too long for the box's usual width
// makes it wider rather than taller than the screen.
class TestMessageBoxScreen : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void wholeTextInSight_data();
    void wholeTextInSight();
    void copiedHostReadsAsTheHost();
    void copyGoesWithoutBreaks_data();
    void copyGoesWithoutBreaks();
};

namespace {

TranslatableText plain(const QString &text)
{
    return TranslatableText::noTr(text);
}

// A legal name that begins with a saved server's and ends elsewhere, too long for a line.
QString longHost(QChar letter = QLatin1Char('x'))
{
    return QStringLiteral("saved.test.%1.%2.%3.evil.test")
        .arg(QString(60, letter), QString(60, QLatin1Char('y')), QString(60, QLatin1Char('z')));
}

MessageParams brokerQuestion(const QString &text, const QString &origin)
{
    MessageParams params;
    params.type = MessageParams::Question;
    params.title = plain(origin);
    params.text = plain(text);
    params.informativeText = plain(
        QStringLiteral("This broker is not among your servers. Connect only if you trust it."));
    params.checkBoxText = plain(QStringLiteral("D&on't ask again for this broker"));
    ButtonInfo connect = ButtonInfo::getButton(QDialogButtonBox::Ok);
    connect.text = plain(QStringLiteral("&Connect"));
    params.buttons = {ButtonInfo::getButton(QDialogButtonBox::Cancel), connect};
    return params;
}

QString brokerMessage(int length)
{
    QString text;
    while (text.size() < length)
        text += QStringLiteral("The broker keeps the workplace for maintenance until noon. ");
    return text.left(length);
}

} // namespace

void TestMessageBoxScreen::initTestCase()
{
    QCOMPARE(QGuiApplication::platformName(), QStringLiteral("xcb"));
    QCOMPARE(QGuiApplication::primaryScreen()->availableGeometry().size(), QSize(1024, 768));
    QVERIFY(useClientLanguagesAndLightTheme());
}

void TestMessageBoxScreen::wholeTextInSight_data()
{
    QTest::addColumn<QString>("shot");
    QTest::addColumn<MessageParams>("params");
    // the box keeps its usual width of 440
    QTest::addColumn<bool>("usualWidth");

    const QString origin = QStringLiteral("https://") + longHost();
    QTest::newRow("DNS question, long host")
        << "messagebox-dns-long-host"
        << brokerQuestion(
               QStringLiteral("The broker %1 was found in the network's DNS.").arg(origin), origin)
        << true;
    QTest::newRow("link question, long host")
        << "messagebox-link-long-host"
        << brokerQuestion(
               QStringLiteral("A link asks to open a workplace of the broker %1.").arg(origin),
               origin)
        << true;
    // the widest letter, in labels of the most letters a name may have
    const QString label(63, QLatin1Char('W'));
    const QString wide =
        QStringLiteral("https://") + QStringList{label, label, label, label}.join('.');
    QTest::newRow("host of the widest letters")
        << ""
        << brokerQuestion(QStringLiteral("The broker %1 was found in the network's DNS.").arg(wide),
                          wide)
        << true;
    QTest::newRow("address in the informative text")
        << ""
        << MessageParams::getOk(plain(QStringLiteral("Invalid format.")),
                                plain(QStringLiteral("daass://%1/ticket/scrambler?site_uri=portal")
                                          .arg(longHost(QChar(0x00e9)))),
                                MessageParams::Critical)
        << true;
    QTest::newRow("one word of the most characters a box shows")
        << ""
        << MessageParams::getOk(plain(QString(DisplayTextMaxLength, 'w')), {},
                                MessageParams::Critical)
        << false;
    QTest::newRow("broker's message of the most characters a box shows")
        << "messagebox-longest-message"
        << MessageParams::getOk(plain(brokerMessage(DisplayTextMaxLength)),
                                plain(QStringLiteral("Try again later.")), MessageParams::Critical)
        << false;
}

void TestMessageBoxScreen::wholeTextInSight()
{
    QFETCH(QString, shot);
    QFETCH(MessageParams, params);
    QFETCH(bool, usualWidth);

    auto *box = new MessageBox(params, nullptr);
    box->openOrShow();
    QVERIFY(QTest::qWaitForWindowExposed(box));
    DialogDriver driver(box);
    const QString unseen = driver.unseenText();
    QVERIFY2(unseen.isEmpty(), qPrintable(unseen));
    // what the user reads is what the box was given
    QCOMPARE(driver.text(), displayText(params.text.tr()));
    QCOMPARE(driver.informativeText(), params.informativeText.tr());
    if (usualWidth)
        QCOMPARE(box->width(), 440);
    else
        QVERIFY2(box->width() > 440, qPrintable(QString::number(box->width())));
    QCOMPARE(box->height(), box->getHeightForWidth(box->width()));
    if (!shot.isEmpty()) {
        QString error;
        QVERIFY2(!Screenshot::take(box, shot, QStringLiteral("light"), &error).isNull(),
                 qPrintable(error));
    }
    driver.closeWindow();
    QVERIFY(driver.waitForDeleted());
}

// The places to wrap have no width and no meaning: the host a user copies out of the question
// and gives as a server is the host the question named.
void TestMessageBoxScreen::copiedHostReadsAsTheHost()
{
    const QString origin = QStringLiteral("https://") + longHost();
    auto *box = new MessageBox(
        brokerQuestion(QStringLiteral("The broker %1 was found in the network's DNS.").arg(origin),
                       origin),
        nullptr);
    box->openOrShow();
    QVERIFY(QTest::qWaitForWindowExposed(box));
    auto *label = box->findChild<QLabel *>(QStringLiteral("text"));
    QVERIFY(label->text().contains(QChar(0x200B)));
    const int start = label->text().indexOf(QLatin1String("https://"));
    const int end = label->text().indexOf(QLatin1String(" was found"));
    label->setSelection(start, end - start);
    const QUrl copied(label->selectedText(), QUrl::TolerantMode);
    QVERIFY2(copied.isValid(), qPrintable(copied.errorString()));
    QCOMPARE(copied.host(), longHost());
    DialogDriver(box).closeWindow();
}

void TestMessageBoxScreen::copyGoesWithoutBreaks_data()
{
    QTest::addColumn<QString>("way");
    QTest::newRow("Ctrl+C") << QStringLiteral("keys");
    QTest::newRow("the label's menu") << QStringLiteral("menu");
    QTest::newRow("selected with the mouse") << QStringLiteral("selection");
}

// What the user copies of the question, whichever way the box offers, is the text as given: the
// host pasted into a browser or a resolver is the host, without the marks that wrap it.
void TestMessageBoxScreen::copyGoesWithoutBreaks()
{
    QFETCH(QString, way);
    const QString origin = QStringLiteral("https://") + longHost();
    const QString question =
        QStringLiteral("The broker %1 was found in the network's DNS.").arg(origin);
    auto *box = new MessageBox(brokerQuestion(question, origin), nullptr);
    box->openOrShow();
    QVERIFY(QTest::qWaitForWindowExposed(box));
    auto *label = box->findChild<QLabel *>(QStringLiteral("text"));
    QVERIFY(label->text().contains(QChar(0x200B)));
    QClipboard *clipboard = QGuiApplication::clipboard();
    clipboard->clear(QClipboard::Clipboard);
    clipboard->clear(QClipboard::Selection);

    const int start = label->text().indexOf(QLatin1String("https://"));
    const int end = label->text().indexOf(QLatin1String(" was found"));
    QString expected = origin;
    QClipboard::Mode mode = QClipboard::Clipboard;
    if (way == QLatin1String("keys")) {
        label->setSelection(start, end - start);
        QTest::keyClick(label, Qt::Key_C, Qt::ControlModifier);
    } else if (way == QLatin1String("menu")) {
        label->setSelection(start, end - start);
        const QPoint at = label->rect().center();
        QContextMenuEvent menuEvent(QContextMenuEvent::Mouse, at, label->mapToGlobal(at));
        QApplication::sendEvent(label, &menuEvent);
        QTRY_VERIFY(qobject_cast<QMenu *>(QApplication::activePopupWidget()));
        auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
        auto *copy = menu->findChild<QAction *>(QStringLiteral("edit-copy"));
        QVERIFY(copy);
        QVERIFY(copy->isEnabled());
        copy->trigger();
        menu->close();
    } else {
        // three clicks select the whole paragraph, which the X selection then holds
        QVERIFY(clipboard->supportsSelection());
        const QPoint at = label->rect().center();
        QTest::mouseDClick(label, Qt::LeftButton, Qt::NoModifier, at);
        QTest::mouseClick(label, Qt::LeftButton, Qt::NoModifier, at);
        QVERIFY(label->hasSelectedText());
        expected = question;
        mode = QClipboard::Selection;
    }
    QTRY_COMPARE(clipboard->text(mode), expected);
    if (mode == QClipboard::Clipboard)
        QCOMPARE(QUrl(clipboard->text(mode), QUrl::StrictMode).host(), longHost());
    DialogDriver(box).closeWindow();
}

SLVN_XVFB_TEST_MAIN_SIZE(TestMessageBoxScreen, 1024, 768)
#include "tst_messageboxscreen.moc"
