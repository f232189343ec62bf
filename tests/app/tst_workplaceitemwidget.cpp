/*
 * Tests the workplace card against a local test broker, from its fixed layout and style sheets to
 * its buttons, menu, picture and language. addWorkplace() puts shaped data into the server and
 * returns the resulting Workplace; showCard() binds a card to it and shows it. The tests then
 * either change the workplace and watch the card follow, or click the card and look at the
 * workplace, the settings file and the broker's requests. Server and broker are shared by all
 * tests, so init() and cleanup() empty them, and each log is searched for the session token.
 * Helpers ahead of the class build costly pictures and count how often a file is opened.
 */
#include "workplaceitemwidget.h"

#include "brokerprofile.h"
#include "dialog.h"
#include "dialogdriver.h"
#include "localization.h"
#include "logcapture.h"
#include "networkimagescache.h"
#include "recordingshell.h"
#include "residentsize.h"
#include "screenshot.h"
#include "selvarinerestapi.h"
#include "server.h"
#include "serverconnection.h"
#include "servers.h"
#include "settings.h"
#include "settingsfile.h"
#include "styles.h"
#include "testbroker.h"
#include "tooltipprobe.h"
#include "workplace.h"
#include "workplacesamples.h"
#include "xvfbserver.h"

#include <QActionGroup>
#include <QBuffer>
#include <QDataStream>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileInfo>
#include <QGridLayout>
#include <QLabel>
#include <QMenu>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QToolButton>
#include <QtTest>

#include <functional>
#include <memory>
#include <vector>

#include <sys/inotify.h>
#include <unistd.h>

namespace {

// Set on the connection and expected back in request headers. Its text is distinctive so that
// cleanup() can search the log for it.
const QString Token = QStringLiteral("canary-tile-tok-93c4");

// Changes the sample data before the server sees it, so a test row can carry its state as a
// function. An empty one changes nothing.
typedef std::function<void(WorkplaceData &)> Shape;

// The opens of the files in one folder as the kernel saw them: how often a picture was read,
// however long each reading took.
class FileOpens
{
public:
    // Non-blocking mode lets count() read until nothing is left without hanging; close-on-exec
    // keeps the descriptor out of programs started meanwhile.
    explicit FileOpens(const QString &folder)
        : fd(inotify_init1(IN_NONBLOCK | IN_CLOEXEC))
    {
        // opens and closes alternate, so the kernel joins no two opens into one event
        if (fd >= 0)
            watch =
                inotify_add_watch(fd, QFile::encodeName(folder).constData(), IN_OPEN | IN_CLOSE);
    }
    ~FileOpens()
    {
        if (fd >= 0)
            ::close(fd);
    }
    // Covers both failures: without a descriptor no watch is attempted, and watch stays at -1 then
    // as well as when adding it fails.
    bool isValid() const { return watch >= 0; }
    // Takes all waiting events from the kernel and adds the names to a list that outlives the
    // call. The result is therefore the total since the watch began, and asking about a second
    // name later loses nothing.
    int count(const QString &name)
    {
        // The bytes are read in place as inotify_event, so the buffer needs that type's alignment.
        alignas(inotify_event) char buffer[4096];
        ssize_t length;
        // An empty queue makes the non-blocking read return -1, which ends the loop just as a real
        // error does.
        while ((length = ::read(fd, buffer, sizeof buffer)) > 0) {
            for (const char *at = buffer; at < buffer + length;) {
                const auto *event = reinterpret_cast<const inotify_event *>(at);
                // An event about the folder itself has no name and a length of 0.
                if ((event->mask & IN_OPEN) && event->len > 0)
                    opened.append(QFile::decodeName(event->name));
                // Events vary in size because the name follows the fixed part: 16 bytes of header
                // with a padded name of 16 bytes put the next event 32 bytes further on.
                at += sizeof(inotify_event) + event->len;
            }
        }
        return opened.count(name);
    }

private:
    const int fd;
    int watch = -1;
    QStringList opened;
};

// The CRC-32 that PNG puts after each chunk, computed bit by bit without a table. It starts with
// all bits set and is inverted at the end, as the format requires.
quint32 crc32(const QByteArray &data)
{
    quint32 crc = 0xffffffffu;
    for (const char c : data) {
        crc ^= quint8(c);
        // Subtracting the lowest bit from 0 gives a mask of all ones or all zeros, so the
        // polynomial is applied exactly when the bit shifted out was 1.
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

// Builds a chunk as PNG lays it out: length, type, data, checksum. With empty data it is 12 bytes
// long, as for IEND.
QByteArray pngChunk(const QByteArray &type, const QByteArray &data)
{
    QByteArray chunk;
    QDataStream out(&chunk, QIODevice::WriteOnly);
    // QDataStream writes big-endian by default, which is PNG's byte order. The length counts the
    // data alone, without type or checksum.
    out << quint32(data.size());
    // Raw writes are needed because streaming a QByteArray with << would put its own length in
    // front of it.
    out.writeRawData(type.constData(), type.size());
    out.writeRawData(data.constData(), data.size());
    // The checksum covers type and data but not the length.
    out << crc32(type + data);
    return chunk;
}

// A picture in one colour with its rows interlaced, which Qt's PNG reader decodes whole before
// it scales; Qt writes no such PNG.
QByteArray interlacedPng(const QColor &colour, int side)
{
    // One pixel as red, green, blue and full alpha. As the picture has a single colour, this is
    // all the image data there is.
    const char pixel[] = {char(colour.red()), char(colour.green()), char(colour.blue()), '\xff'};
    // the seven passes: first column and row, then the steps between columns and rows
    const int passes[7][4] = {{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4},
                              {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}};
    QByteArray rows;
    for (const auto &pass : passes) {
        // Counts the columns of this pass, rounded up. For a side of 60 the first pass has (60 - 0
        // + 7) / 8 = 8 columns and the second, starting at column 4, has (60 - 4 + 7) / 8 = 7.
        const int width = (side - pass[0] + pass[2] - 1) / pass[2];
        const int height = (side - pass[1] + pass[3] - 1) / pass[3];
        QByteArray row(1, '\0'); // no filter
        for (int x = 0; x < width; ++x)
            row.append(pixel, 4);
        // A pass without columns must add nothing, not even the filter byte of its rows. That
        // happens in tiny pictures: with a side of 1 the second pass has (1 - 4 + 7) / 8 = 0
        // columns.
        for (int y = 0; width > 0 && y < height; ++y)
            rows += row;
    }
    QByteArray header;
    QDataStream out(&header, QIODevice::WriteOnly);
    // 8 bits a channel, RGBA, deflate, adaptive filters, Adam7
    out << quint32(side) << quint32(side) << quint8(8) << quint8(6) << quint8(0) << quint8(0)
        << quint8(1);
    // qCompress puts the length before a zlib stream
    return QByteArray("\x89PNG\r\n\x1a\n") + pngChunk("IHDR", header)
           + pngChunk("IDAT", qCompress(rows, 9).mid(4)) + pngChunk("IEND", QByteArray());
}

// A drawing of 64000 translucent squares of the largest picture size in 3 KB: drawn once, it
// would hold the thread for minutes.
QByteArray costlySvg()
{
    // Everything but the last reference sits inside defs, where shapes are defined but not drawn.
    QByteArray svg = "<svg xmlns=\"http://www.w3.org/2000/svg\" "
                     "xmlns:xlink=\"http://www.w3.org/1999/xlink\" width=\"4096\" "
                     "height=\"4096\"><defs><rect id=\"g0\" width=\"4096\" height=\"4096\" "
                     "fill=\"#3366cc\" fill-opacity=\"0.5\"/>";
    // Each level refers 40 times to the one below, so three short groups multiply: g1 stands for
    // 40 squares, g2 for 1600 and g3 for 64000.
    for (int level = 1; level <= 3; ++level) {
        svg += "<g id=\"g" + QByteArray::number(level) + "\">";
        for (int copy = 0; copy < 40; ++copy)
            svg += "<use xlink:href=\"#g" + QByteArray::number(level - 1) + "\"/>";
        svg += "</g>";
    }
    return svg + "</defs><use xlink:href=\"#g3\"/></svg>";
}

} // namespace

// Lets QVariant hold a Shape, which addColumn() and QFETCH need for the state rows.
Q_DECLARE_METATYPE(Shape)

class TestWorkplaceItemWidget : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void cleanupTestCase();

    void form();
    void states_data();
    void states();
    void brokerMarkupInToolTips_data();
    void brokerMarkupInToolTips();
    void transportMenu_data();
    void transportMenu();
    void favorite();
    void switchWorkplace();
    void pictureArrivesLater();
    void sharedPicture_data();
    void sharedPicture();
    void themeSwitch();
    void restart();
    void russianTexts();

private:
    // Adds to the workplaces already there, or replaces the one with the same id.
    Workplace *addWorkplace(const Shape &shape = Shape(), const QString &id = "wp-1");
    std::unique_ptr<WorkplaceItemWidget> showCard(Workplace *workplace);
    // Finds a part of the card by its object name and type. It returns null when there is none, so
    // a renamed widget breaks the tests that look for it.
    template <typename T> static T *child(QWidget *card, const char *name)
    {
        return card->findChild<T *>(QLatin1String(name));
    }
    // Looks up a key of the test server: "FavoriteWorkplaces" is searched as
    // srv\FavoriteWorkplaces in the Servers group. The whole line comes back, key included.
    QString iniLine(const QString &key) const
    {
        return settingsFile.line("Servers", "srv\\" + key);
    }

    QTemporaryDir cacheHome;
    SettingsFile settingsFile;
    TestBroker broker;
    RecordingShell shell;
    BrokerProfile *profile = nullptr;
    Server *server = nullptr;
    LogCapture *log = nullptr;
    // Makes a new picture path for each use. The image cache outlives the single test, so a
    // repeated path could be answered from it and no download would be seen.
    int pictureSerial = 0;
};

// Starts the broker and points one server at it. The cache folder is redirected before the
// singletons are first used here, and the broker must be running before its address can be split
// into the server's settings.
void TestWorkplaceItemWidget::initTestCase()
{
    QVERIFY(cacheHome.isValid());
    qputenv("XDG_CACHE_HOME", QFile::encodeName(cacheHome.path()));
    QVERIFY(settingsFile.isValid());
    QVERIFY2(broker.start(), qPrintable(broker.errorString()));
    QString error;
    QVERIFY2(Screenshot::registerClientFonts(&error), qPrintable(error));
    ShellAccess::setInstance(&shell);
    Settings::init();
    Styles::getInstance()->setCurrentStyle(QStringLiteral("light"), true);

    profile = new BrokerProfile(&broker, "7.0");
    profile->install();
    // Scheme, host, port and path are taken from the running broker, as none of them need be the
    // same in the next run.
    const QUrl base = profile->baseUrl();
    server = Servers::getInstance()->addServer("srv", base.host(), true);
    server->setScheme(base.scheme());
    server->setPort(base.port());
    server->setPath(base.path());
    server->setVersion("7.0");
    server->getConnection()->setToken(Token);
}

// Empties the server first and the settings file last, so that whatever the first step may write
// to the settings is gone when the test begins.
void TestWorkplaceItemWidget::init()
{
    log = new LogCapture;
    QVERIFY(log->isValid());
    server->setWorkplaces({});
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY(settingsFile.write(QByteArray()));
}

// The log is searched for the token before it is deleted, which makes every test also a check that
// the token is not logged. The theme is reset because several tests end in the dark one.
void TestWorkplaceItemWidget::cleanup()
{
    Styles::getInstance()->setCurrentStyle(QStringLiteral("light"), true);
    const QStringList leaks = log->leakedSecrets({Token});
    QVERIFY2(leaks.isEmpty(), qPrintable(leaks.join(QLatin1Char('\n'))));
    delete log;
    log = nullptr;
    broker.clearRequests();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    // Dialogs may close a little later than the test, so their disappearance is awaited; one left
    // open would be found by the next test that looks for a dialog.
    QTRY_VERIFY(DialogDriver::findAll("Dialog").isEmpty());
}

// The server goes before the profile that describes the broker it talks to.
void TestWorkplaceItemWidget::cleanupTestCase()
{
    Servers::getInstance()->removeServer(server);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    delete profile;
}

// setWorkplaces() takes the full list, so the present workplaces are passed in again ahead of the
// new one. For those only id, name, picture address and transports are carried over; a test that
// needs other fields on an earlier workplace has to set them after the last call. The result
// belongs to the server and is not deleted by the tests.
Workplace *TestWorkplaceItemWidget::addWorkplace(const Shape &shape, const QString &id)
{
    WorkplaceData data;
    data.id = id;
    data.name = QStringLiteral("Desk One");
    data.comments = QStringLiteral("Accounting, second floor");
    data.restartAllowed = true;
    data.transports = sampleTransports(2);
    // The shape runs after the defaults, so it can override any of them, even the id.
    if (shape)
        shape(data);
    QList<WorkplaceData> list;
    for (const Workplace *existing : server->getWorkplaces())
        if (existing->getId() != id) {
            WorkplaceData kept;
            kept.id = existing->getId();
            kept.name = existing->getName();
            kept.imgUrl = existing->getImgUrl();
            kept.transports = existing->getTransports();
            list.append(kept);
        }
    list.append(data);
    server->setWorkplaces(list);
    return server->getWorkplaceById(id);
}

// Returns null if the window does not appear, so callers check the pointer before use. The card is
// destroyed when the test function ends, ahead of cleanup().
std::unique_ptr<WorkplaceItemWidget> TestWorkplaceItemWidget::showCard(Workplace *workplace)
{
    std::unique_ptr<WorkplaceItemWidget> card(new WorkplaceItemWidget);
    card->setWorkplace(workplace);
    card->move(40, 40);
    card->show();
    if (!QTest::qWaitForWindowExposed(card.get()))
        return nullptr;
    return card;
}

// Pins down what does not depend on a workplace: sizes, object names, grid positions, tooltips and
// the style sheet templates that the themes fill in.
void TestWorkplaceItemWidget::form()
{
    WorkplaceItemWidget card;
    QCOMPARE(card.objectName(), QString("WorkplaceItemWidget"));
    QCOMPARE(card.size(), QSize(300, 192));
    // Equal limits mean that no layout can stretch or squeeze the card.
    QCOMPARE(card.minimumSize(), card.maximumSize());
    QVERIFY(card.testAttribute(Qt::WA_StyledBackground));
    // A fresh card has the number 0 here; after fromWorkplace() it holds a string, which is what
    // the [mode="..."] rules match.
    QCOMPARE(card.property("mode"), QVariant(0));
    // the style sheets select on these exact rules
    QCOMPARE(card.property("StyleSheetTemplate").toString(),
             QString("QWidget#WorkplaceItemWidget\n{\nmin-width: 300px;\nmax-width: 300px;\n"
                     "min-height: 192px;\nmax-height: 192px;\nborder: none;\n}\n\n"
                     "QWidget#WorkplaceItemWidget\n{\nimage: "
                     "url(:/theme/{Id}/images/workplace_card.svg) ;\n}\n"
                     "QWidget#WorkplaceItemWidget:hover\n{\nimage: "
                     "url(:/theme/{Id}/images/workplace_card_hover.svg) ;\n}\n"
                     "QWidget#WorkplaceItemWidget[mode=\"to_be_replaced\"]\n{\nimage: "
                     "url(:/theme/{Id}/images/workplace_card_to_be_replaced.svg) ;\n}\n"
                     "QWidget#WorkplaceItemWidget[mode=\"maintenance\"]\n{\nimage: "
                     "url(:/theme/{Id}/images/workplace_card_maintenance.svg) ;\n}\n\n"));
    // {F_Family}, {C_Foreground} and {Id} are placeholders to be replaced from the current theme,
    // so the template is compared with them still in place.
    QCOMPARE(child<QLabel>(&card, "comment")->property("StyleSheetTemplate").toString(),
             QString("QLabel#comment\n{\nfont-family: \"{F_Family}\";\nfont-size: 12px;\n"
                     "color: {C_Foreground};\n}\nQLabel#comment:!enabled\n{\n"
                     "color: {C_Foreground_Disabled};\n}"));
    QCOMPARE(child<QToolButton>(&card, "favoriteButton")->property("StyleSheetTemplate").toString(),
             QString("QWidget\n{\nmin-width: 24px;\nmax-width: 24px;\nmin-height: 24px;\n"
                     "max-height: 24px;\nbackground-color: #00000000;\nborder: none;\n"
                     "background-repeat: no-repeat;\nbackground-position: center;\n"
                     "background-clip: padding;\nimage: url(:/theme/{Id}/icons/favorite_off.svg);"
                     "\n}\nQWidget:hover\n{\nimage: url(:/theme/{Id}/icons/favorite_off_hover.svg);"
                     "\n}\nQWidget:pressed\n{\nimage: "
                     "url(:/theme/{Id}/icons/favorite_off_pressed.svg);\n}\nQWidget:checked\n{\n"
                     "image: url(:/theme/{Id}/icons/favorite_on.svg);\n}\nQWidget:checked:hover\n"
                     "{\nimage: url(:/theme/{Id}/icons/favorite_on_hover.svg);\n}\n"
                     "QWidget:checked::pressed\n{\nimage: "
                     "url(:/theme/{Id}/icons/favorite_on_pressed.svg);\n}\n"));

    auto *header = child<QWidget>(&card, "header");
    QCOMPARE(header->minimumHeight(), 52);
    QCOMPARE(header->maximumHeight(), 52);
    auto *grid = qobject_cast<QGridLayout *>(header->layout());
    QCOMPARE(grid->objectName(), QString("gridLayout_2"));
    QCOMPARE(grid->contentsMargins().left(), 16);
    QCOMPARE(grid->contentsMargins().right(), 16);
    const QStringList columns = {"favoriteButton", "state", "restartButton", "supportButton"};
    for (int column = 0; column < columns.size(); ++column)
        QCOMPARE(grid->itemAtPosition(0, column)->widget()->objectName(), columns.at(column));
    // Column 4 holds no widget and keeps the settings button apart from the other four parts.
    QVERIFY(!grid->itemAtPosition(0, 4));
    QCOMPARE(grid->itemAtPosition(0, 5)->widget()->objectName(), QString("settingsButton"));

    for (const char *name :
         {"favoriteButton", "restartButton", "supportButton", "settingsButton"}) {
        auto *button = child<QToolButton>(&card, name);
        QCOMPARE(button->size(), QSize(24, 24));
        QCOMPARE(button->focusPolicy(), Qt::NoFocus);
        QVERIFY(button->text().isEmpty());
    }
    QVERIFY(child<QToolButton>(&card, "favoriteButton")->isCheckable());
    auto *settings = child<QToolButton>(&card, "settingsButton");
    QCOMPARE(settings->layoutDirection(), Qt::RightToLeft);
    QVERIFY(settings->menu());
    QCOMPARE(settings->menu()->layoutDirection(), Qt::LeftToRight);
    // As a window without a parent the menu is not reached by the button's style sheet or deleted
    // along with the button as its child.
    QVERIFY(!settings->menu()->parent());
    QCOMPARE(settings->toolTip(), QString("Protocol"));
    QCOMPARE(child<QToolButton>(&card, "supportButton")->toolTip(), QString("Support"));
    QCOMPARE(child<QToolButton>(&card, "supportButton")->cursor().shape(), Qt::PointingHandCursor);
    QCOMPARE(child<QToolButton>(&card, "restartButton")->toolTip(),
             QString("Unsecurely restart the remote workplace"));
    QVERIFY(settings->property("StyleSheetTemplate")
                .toString()
                .endsWith("QToolButton:menu-indicator\n{\nimage: url(:/empty.svg);\n}"));
    // The rule above names this picture; a null image would mean that the resource is absent or
    // cannot be read.
    QVERIFY(!QImage(":/empty.svg").isNull());

    auto *icon = child<QLabel>(&card, "icon");
    QCOMPARE(icon->geometry(), QRect(16, 10, 60, 60));
    // The second property is a copy of the template. It is needed because the first is emptied
    // while a picture is shown, and the default image has to come back when the picture goes.
    QCOMPARE(icon->property("StyleSheetTemplateORIG"), icon->property("StyleSheetTemplate"));
    QCOMPARE(child<QLabel>(&card, "name")->geometry(), QRect(88, 10, 200, 60));
    QCOMPARE(child<QLabel>(&card, "comment")->width(), 268);
    // the rounded corners follow every resize of the picture
    card.show();
    QVERIFY(QTest::qWaitForWindowExposed(&card));
    // The mask decides which pixels of the label are drawn: the corner is cut off and the middle
    // is kept.
    QVERIFY(!icon->mask().contains(QPoint(0, 0)));
    QVERIFY(icon->mask().contains(QPoint(30, 30)));
    icon->resize(100, 100);
    // The point (90, 50) lies outside the former 60 by 60 label, so it can be in the mask only if
    // the mask was made anew for the new size.
    QVERIFY(icon->mask().contains(QPoint(90, 50)));
    QVERIFY(!icon->mask().contains(QPoint(99, 99)));

    // no workplace: a disabled, empty card
    card.fromWorkplace();
    QVERIFY(!card.isEnabled());
    QVERIFY(child<QLabel>(&card, "name")->text().isEmpty());
    QCOMPARE(card.property("mode").toString(), QString());
    QCOMPARE(child<QToolButton>(&card, "favoriteButton")->toolTip(), QString("Add to favorites"));
}

// Each row shapes a workplace and states how the whole card must look. A closed workplace loses
// its buttons and has its labels greyed, whatever closed it.
void TestWorkplaceItemWidget::states_data()
{
    QTest::addColumn<Shape>("shape");
    QTest::addColumn<bool>("changing");
    QTest::addColumn<bool>("gone");
    QTest::addColumn<QString>("mode");
    QTest::addColumn<bool>("buttons"); // transport and restart shown
    QTest::addColumn<bool>("partsEnabled");
    QTest::addColumn<QString>("status");
    QTest::addColumn<QString>("statusTip");
    QTest::addColumn<QString>("cardTip");

    // The shape of the rows whose state does not come from the data: changing is set on the
    // workplace itself, and gone means that it is removed.
    const Shape normal = [](WorkplaceData &) {};
    QTest::newRow("normal") << normal << false << false << "" << true << true << ""
                            << ""
                            << "";
    // In use is a remark and not an obstacle: the status text appears, but buttons and labels stay
    // as in the normal state.
    QTest::newRow("in use") << Shape([](WorkplaceData &d) { d.inUse = true; }) << false << false
                            << "" << true << true << "In Use"
                            << ""
                            << "";
    QTest::newRow("maintenance") << Shape([](WorkplaceData &d) { d.maintenance = true; }) << false
                                 << false << "maintenance" << false << false << "Maintenance"
                                 << ""
                                 << "";
    QTest::newRow("to be replaced") << Shape([](WorkplaceData &d) {
        d.toBeReplaced = true;
        d.toBeReplacedText = "Replaced on Monday.";
    }) << false << false << "to_be_replaced"
                                    << false << false << "To be replaced"
                                    << "Replaced on Monday."
                                    << "";
    // The broker's reason appears as the tooltip of the card, while the status stays empty. For a
    // workplace to be replaced it is the other way round: its text belongs to the status label.
    QTest::newRow("not allowed in the pool") << Shape([](WorkplaceData &d) {
        d.allowedShowPool = false;
        d.textError = "No free machines.";
    }) << false << false << "maintenance" << false
                                             << false << ""
                                             << ""
                                             << "No free machines.";
    // Shares the maintenance look, but without a status text to explain it.
    QTest::newRow("changing state")
        << normal << true << false << "maintenance" << false << false << ""
        << ""
        << "";
    QTest::newRow("gone") << normal << false << true << "" << false << false << ""
                          << ""
                          << "";
}

// Brings a workplace into the row's state, compares each part of the card and takes a picture in
// both themes.
void TestWorkplaceItemWidget::states()
{
    QFETCH(Shape, shape);
    QFETCH(bool, changing);
    QFETCH(bool, gone);
    QFETCH(QString, mode);
    QFETCH(bool, buttons);
    QFETCH(bool, partsEnabled);
    QFETCH(QString, status);
    QFETCH(QString, statusTip);
    QFETCH(QString, cardTip);
    Workplace *workplace = addWorkplace([&](WorkplaceData &d) {
        // Set before the shape is applied, so every row has a help address. The support button
        // must therefore stay in all states except gone.
        d.helpUrl = "https://help.example/desk";
        shape(d);
    });
    workplace->setStateChanging(changing);
    std::unique_ptr<WorkplaceItemWidget> card = showCard(workplace);
    QVERIFY(card);
    if (gone) {
        server->setWorkplaces({});
        // The removed workplace is deleted at once, so fromWorkplace() below runs with the object
        // truly gone and must show an empty card.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        card->fromWorkplace();
    }

    QCOMPARE(card->property("mode").toString(), mode);
    // The card as a whole stays enabled for a closed workplace, since favorite and support still
    // work there; only its labels are disabled.
    QCOMPARE(card->isEnabled(), !gone);
    QCOMPARE(child<QToolButton>(card.get(), "settingsButton")->isHidden(), !buttons);
    QCOMPARE(child<QToolButton>(card.get(), "restartButton")->isHidden(), !buttons);
    QCOMPARE(child<QToolButton>(card.get(), "supportButton")->isHidden(), gone);
    QVERIFY(!child<QToolButton>(card.get(), "favoriteButton")->isHidden());
    for (const char *name : {"icon", "name", "comment"})
        QCOMPARE(child<QLabel>(card.get(), name)->isEnabled(), partsEnabled);
    QCOMPARE(child<QLabel>(card.get(), "state")->text(), status);
    QCOMPARE(child<QLabel>(card.get(), "state")->toolTip(), statusTip);
    QCOMPARE(card->toolTip(), cardTip);
    QCOMPARE(child<QLabel>(card.get(), "name")->text(), gone ? QString() : QString("Desk One"));
    QCOMPARE(child<QLabel>(card.get(), "comment")->text(),
             gone ? QString() : QString("Accounting, second floor"));

    // The row's name becomes part of the picture's name with spaces replaced: "in use" gives
    // workplaceitemwidget-in_use.
    const QString name = QStringLiteral("workplaceitemwidget-%1")
                             .arg(QString(QTest::currentDataTag()).replace(' ', '_'));
    for (const QString theme : {"light", "dark"}) {
        Styles::getInstance()->setCurrentStyle(theme, true);
        QString error;
        QVERIFY2(!Screenshot::take(card.get(), name, theme, &error).isNull(), qPrintable(error));
    }
}

// The broker writes these texts; a tooltip shows them as they are written, as the labels do.
void TestWorkplaceItemWidget::brokerMarkupInToolTips_data()
{
    QTest::addColumn<QString>("text");
    QTest::newRow("bold tag") << "<b>x</b>";
    QTest::newRow("a link and an entity") << "<a href=\"https://evil.example\">Call us</a> &amp;";
    QTest::newRow("plain with a line break") << "No free machines.\nTry later.";
}

// Puts the same text into both places that have a tooltip: the replacement text goes to the status
// label, the refusal text to the card.
void TestWorkplaceItemWidget::brokerMarkupInToolTips()
{
    QFETCH(QString, text);
    Workplace *workplace = addWorkplace([&](WorkplaceData &d) {
        d.allowedShowPool = false;
        d.textError = text;
        d.toBeReplaced = true;
        d.toBeReplacedText = text;
    });
    std::unique_ptr<WorkplaceItemWidget> card = showCard(workplace);
    QVERIFY(card);
    auto *state = child<QLabel>(card.get(), "state");
    // Compares the text as it appears to the reader. If the tooltip took it for rich text, the
    // tags would vanish and &amp; would turn into a plain ampersand.
    QCOMPARE(shownToolTip(state, state->rect().center()), text);
    QCOMPARE(shownToolTip(card.get(), card->rect().center()), text);
}

// Combines one or three transports with a selected index that is unset, within reach or too large.
// An index outside the list shows entry 0 as checked but is not corrected until the user chooses.
void TestWorkplaceItemWidget::transportMenu_data()
{
    QTest::addColumn<int>("count");
    QTest::addColumn<int>("selected");
    QTest::addColumn<int>("checked");
    QTest::addColumn<int>("trigger");
    QTest::addColumn<int>("storedSelected");
    QTest::addColumn<QString>("storedId");

    // one transport: choosing it changes nothing
    QTest::newRow("1, selected -1") << 1 << -1 << 0 << 0 << -1 << QString();
    QTest::newRow("1, selected 1") << 1 << 1 << 0 << 0 << 1 << QString();
    QTest::newRow("1, selected 7") << 1 << 7 << 0 << 0 << 7 << QString();
    QTest::newRow("3, selected -1") << 3 << -1 << 0 << 1 << 1 << QString("tr-1");
    QTest::newRow("3, selected 1") << 3 << 1 << 1 << 2 << 2 << QString("tr-2");
    // Entry 0 already looks checked because 7 is out of range. Clicking it must still store 0 and
    // tr-0, so the click cannot be ignored as no change.
    QTest::newRow("3, selected 7") << 3 << 7 << 0 << 0 << 0 << QString("tr-0");
}

// Checks the menu's entries, chooses one as a user would and follows the choice into the
// workplace, the settings file and the menu itself.
void TestWorkplaceItemWidget::transportMenu()
{
    QFETCH(int, count);
    QFETCH(int, selected);
    QFETCH(int, checked);
    QFETCH(int, trigger);
    QFETCH(int, storedSelected);
    QFETCH(QString, storedId);
    Workplace *workplace =
        addWorkplace([&](WorkplaceData &d) { d.transports = sampleTransports(count); });
    workplace->setSelectedTransport(selected);
    std::unique_ptr<WorkplaceItemWidget> card = showCard(workplace);
    QVERIFY(card);
    auto *button = child<QToolButton>(card.get(), "settingsButton");
    QMenu *menu = button->menu();
    const QList<QAction *> actions = menu->actions();
    QCOMPARE(actions.size(), count);
    for (int i = 0; i < count; ++i) {
        QCOMPARE(actions.at(i)->text(), QStringLiteral("Transport %1").arg(i));
        QVERIFY(actions.at(i)->isCheckable());
        QCOMPARE(actions.at(i)->isChecked(), i == checked);
        // The group is a child of the menu and is deleted with it.
        QCOMPARE(actions.at(i)->actionGroup()->parent(), menu);
        QVERIFY(actions.at(i)->actionGroup()->isExclusive());
    }

    // the user opens the menu on the card and clicks an entry
    const QString shot = QStringLiteral("workplaceitemwidget-menu-%1").arg(count);
    bool clicked = false;
    // A tool button's menu runs its own event loop, and the click that opens it returns only when
    // the menu closes. What is done inside the menu is therefore queued first and runs from that
    // loop.
    QTimer::singleShot(0, this, [&] {
        QTRY_VERIFY(menu->isVisible());
        // One set of pictures for each number of entries is enough, so the other rows skip them.
        if (selected == -1) {
            for (const QString theme : {"light", "dark"}) {
                Styles::getInstance()->setCurrentStyle(theme, true);
                QString error;
                QVERIFY2(!Screenshot::take(card.get(), shot, theme, &error).isNull(),
                         qPrintable(error));
                QVERIFY2(!Screenshot::take(menu, shot + "-popup", theme, &error).isNull(),
                         qPrintable(error));
            }
        }
        QTest::mouseClick(menu, Qt::LeftButton, {},
                          menu->actionGeometry(actions.at(trigger)).center());
        clicked = true;
    });
    QTest::mouseClick(button, Qt::LeftButton);
    // A failed check inside the queued function leaves only that function. This flag shows that it
    // ran to its end.
    QTRY_VERIFY(clicked);
    QTRY_VERIFY(!menu->isVisible());

    QCOMPARE(workplace->getSelectedTransport(), storedSelected);
    QCOMPARE(workplace->getFavoriteTransportId(), storedId);
    const QString key = "Workplaces\\wp-1\\FavoriteTransportId";
    // With a single transport there is nothing to choose, so not even the id of the clicked entry
    // may be written.
    if (storedId.isEmpty())
        QVERIFY(iniLine(key).isNull());
    else
        QCOMPARE(iniLine(key), "srv\\" + key + "=" + storedId);
    // the menu follows the new choice
    QTRY_COMPARE(menu->actions().size(), count);
    // The same fallback as on opening: a stored 7 with one entry gives 0, a stored 2 with three
    // entries gives 2. The entries are fetched again here, as the menu may have been rebuilt
    // since.
    const int nowChecked = storedSelected >= 0 && storedSelected < count ? storedSelected : 0;
    QVERIFY(menu->actions().at(nowChecked)->isChecked());
}

// Sets the favorite from both sides, the workplace and the star, and counts the signals to show
// that neither side sends the change back to the other.
void TestWorkplaceItemWidget::favorite()
{
    Workplace *workplace = addWorkplace();
    std::unique_ptr<WorkplaceItemWidget> card = showCard(workplace);
    QVERIFY(card);
    auto *star = child<QToolButton>(card.get(), "favoriteButton");
    QSignalSpy changed(workplace, &Workplace::favoriteChanged);
    QVERIFY(!star->isChecked());
    QCOMPARE(star->toolTip(), QString("Add to favorites"));

    // set elsewhere (the table): the star follows and sets nothing again
    workplace->setFavorite(true);
    // The star is checked by code here. Had that been treated like a click, it would have set the
    // favorite again and the count could be higher.
    QCOMPARE(changed.count(), 1);
    QVERIFY(star->isChecked());
    QCOMPARE(star->toolTip(), QString("Remove from favorites"));
    QCOMPARE(iniLine("FavoriteWorkplaces"), QString("srv\\FavoriteWorkplaces=wp-1"));

    QTest::mouseClick(star, Qt::LeftButton);
    QCOMPARE(changed.count(), 2);
    QVERIFY(!workplace->isFavorite());
    QVERIFY(!star->isChecked());
    QCOMPARE(star->toolTip(), QString("Add to favorites"));
    // QSettings writes an empty string list as @Invalid(), so the key stays in the file after the
    // last favorite is removed.
    QCOMPARE(iniLine("FavoriteWorkplaces"), QString("srv\\FavoriteWorkplaces=@Invalid()"));
    QTest::mouseClick(star, Qt::LeftButton);
    QVERIFY(workplace->isFavorite());
    QCOMPARE(iniLine("FavoriteWorkplaces"), QString("srv\\FavoriteWorkplaces=wp-1"));
}

// A card given another workplace follows only the new one.
void TestWorkplaceItemWidget::switchWorkplace()
{
    // The pointer remains in use after the second workplace is added, which works because
    // addWorkplace() passes the first one in again under its id.
    Workplace *first = addWorkplace();
    Workplace *second = addWorkplace([](WorkplaceData &d) { d.name = "Desk Two"; }, "wp-2");
    std::unique_ptr<WorkplaceItemWidget> card = showCard(first);
    QVERIFY(card);
    card->setWorkplace(second);
    // Giving the card the workplace it already has is allowed and must leave it showing that one.
    card->setWorkplace(second);
    auto *name = child<QLabel>(card.get(), "name");
    QCOMPARE(name->text(), QString("Desk Two"));
    // Three changes on the former workplace, each of which would alter a different part of the
    // card if it were still listening.
    first->setName("Renamed");
    first->setMaintenance(true);
    first->setFavorite(true);
    QCOMPARE(name->text(), QString("Desk Two"));
    QCOMPARE(card->property("mode").toString(), QString());
    QVERIFY(!child<QToolButton>(card.get(), "favoriteButton")->isChecked());
    second->setComments("Moved to the lab");
    QCOMPARE(child<QLabel>(card.get(), "comment")->text(), QString("Moved to the lab"));
    // the transport menu acts on the new workplace
    QCOMPARE(child<QToolButton>(card.get(), "settingsButton")->menu()->actions().size(), 2);
}

// Two cards of one picture: one download, and both show the picture once it is there.
void TestWorkplaceItemWidget::pictureArrivesLater()
{
    const QString path = QStringLiteral("/img/late-%1.png").arg(++pictureSerial);
    TestReply late = TestReply::withType(200, samplePng(QColor(200, 40, 40), 60), "image/png");
    // The answer has to be held back until both cards are up, so that the default image can be
    // seen and the second card asks while the first request is still open.
    late.delayMs = 300;
    broker.addRoute("GET", profile->basePath() + path, late);
    Workplace *first =
        addWorkplace([&](WorkplaceData &d) { d.imgUrl = profile->basePath() + path; });
    Workplace *second =
        addWorkplace([&](WorkplaceData &d) { d.imgUrl = profile->basePath() + path; }, "wp-2");
    std::unique_ptr<WorkplaceItemWidget> one = showCard(first);
    std::unique_ptr<WorkplaceItemWidget> two = showCard(second);
    QVERIFY(one && two);

    for (WorkplaceItemWidget *card : {one.get(), two.get()}) {
        auto *icon = child<QLabel>(card, "icon");
        QVERIFY(icon->pixmap(Qt::ReturnByValue).isNull());
        QVERIFY(icon->styleSheet().contains(":/theme/light/images/workplace_default_image.svg"));
    }
    for (WorkplaceItemWidget *card : {one.get(), two.get()}) {
        auto *icon = child<QLabel>(card, "icon");
        QTRY_VERIFY(!icon->pixmap(Qt::ReturnByValue).isNull());
        // The point (30, 30) is the middle of a picture 60 pixels wide, away from edges that
        // scaling might blend.
        QCOMPARE(icon->pixmap(Qt::ReturnByValue).toImage().pixelColor(30, 30), QColor(200, 40, 40));
        QVERIFY(icon->styleSheet().isEmpty());
        // The template is emptied along with the style sheet: a theme switch builds the style
        // sheet from it and would otherwise put the default image under the picture.
        QVERIFY(icon->property("StyleSheetTemplate").toString().isEmpty());
    }
    // Both cards share one request, which also carries the session token, as the broker's pictures
    // are fetched like its other data.
    const QList<TestRequest> gets = broker.requestsTo((profile->basePath() + path).toUtf8());
    QCOMPARE(gets.size(), 1);
    QCOMPARE(gets.first().header("X-Auth-Token"), Token.toLatin1());

    for (const QString theme : {"light", "dark"}) {
        Styles::getInstance()->setCurrentStyle(theme, true);
        QString error;
        QVERIFY2(
            !Screenshot::take(one.get(), "workplaceitemwidget-picture", theme, &error).isNull(),
            qPrintable(error));
    }
    // a picture the broker does not have leaves the default image
    broker.addRoute("GET", profile->basePath() + "/img/missing.png", TestReply::withStatus(404));
    Workplace *third = addWorkplace(
        [&](WorkplaceData &d) { d.imgUrl = profile->basePath() + "/img/missing.png"; }, "wp-3");
    // Created before the card asks for the picture, so that the signal cannot be missed.
    QSignalSpy finished(NetworkImagesCache::getInstance(), &NetworkImagesCache::requestFinished);
    std::unique_ptr<WorkplaceItemWidget> missing = showCard(third);
    QVERIFY(missing);
    QTRY_COMPARE(finished.count(), 1);
    // The first argument of the signal tells whether the download succeeded.
    QVERIFY(!finished.at(0).at(0).toBool());
    QVERIFY(child<QLabel>(missing.get(), "icon")->pixmap(Qt::ReturnByValue).isNull());
    QVERIFY(child<QLabel>(missing.get(), "icon")->styleSheet().contains("workplace_default_image"));
    // the one card whose download failed leaves the others' pictures alone
    QVERIFY(!child<QLabel>(one.get(), "icon")->pixmap(Qt::ReturnByValue).isNull());

    // a picture that goes away brings the default image back
    first->setImgUrl(QString());
    auto *icon = child<QLabel>(one.get(), "icon");
    QVERIFY(icon->pixmap(Qt::ReturnByValue).isNull());
    // The loop above ended in the dark theme, so the default image has to return from that theme
    // and not from the one in which the card was created.
    QVERIFY(icon->styleSheet().contains(":/theme/dark/images/workplace_default_image.svg"));
}

// Each row gives a picture with the colour to be shown, the number of times its file may be opened
// and a limit on memory growth.
void TestWorkplaceItemWidget::sharedPicture_data()
{
    QTest::addColumn<QByteArray>("picture");
    QTest::addColumn<bool>("kept");     // on disk from an earlier version, no download
    QTest::addColumn<QColor>("colour"); // invalid: the default image
    QTest::addColumn<int>("reads");
    QTest::addColumn<int>("peakMiB"); // what the process may grow by, at most

    const QColor red(200, 40, 40);
    const QColor blue(40, 120, 200);
    // With 4096 pixels a side and 4 bytes a pixel, the largest picture takes 64 MiB once decoded.
    // A limit of 16 thus excludes decoding it whole, and 96 leaves room for one such decoding but
    // not for two at once, which need 128.
    const int largest = NetworkImagesCache::MaxPictureSide;
    QTest::newRow("ordinary picture") << samplePng(red, 60) << false << red << 1 << 16;
    // some 70 KB of PNG for 64 MiB of pixels, each of these
    QTest::newRow("largest picture in a small file")
        << samplePng(blue, largest) << false << blue << 1 << 16;
    // decoded whole once, but never twice at once nor kept
    QTest::newRow("largest picture, interlaced")
        << interlacedPng(blue, largest) << false << blue << 1 << 96;
    // No read is expected: the drawing is turned down on arrival and never opened under its cache
    // name.
    QTest::newRow("costly SVG") << costlySvg() << false << QColor() << 0 << 16;
    // Already in the cache folder, it has to be opened once to be judged. The verdict must then
    // hold for all thirty cards.
    QTest::newRow("costly SVG kept by an earlier version")
        << costlySvg() << true << QColor() << 1 << 16;
}

// A page of thirty tiles of one picture reads it once, and they hold a tile's worth of it.
void TestWorkplaceItemWidget::sharedPicture()
{
    QFETCH(QByteArray, picture);
    QFETCH(bool, kept);
    QFETCH(QColor, colour);
    QFETCH(int, reads);
    QFETCH(int, peakMiB);
    const QString path =
        profile->basePath() + QStringLiteral("/img/shared-%1").arg(++pictureSerial);
    // Announced as a PNG in every row, the SVG ones included, so the stated type says nothing
    // reliable about the bytes.
    broker.addRoute("GET", path, TestReply::withType(200, picture, "image/png"));
    QList<WorkplaceData> list;
    for (int i = 0; i < 30; ++i) {
        WorkplaceData data;
        data.id = QStringLiteral("wp-%1").arg(i);
        data.name = data.id;
        data.imgUrl = path;
        data.transports = sampleTransports(1);
        list.append(data);
    }
    // The list is handed over in one go, as addWorkplace() would build and pass it thirty times.
    server->setWorkplaces(list);
    const QList<Workplace *> workplaces = server->getWorkplaces();
    QCOMPARE(workplaces.size(), 30);
    NetworkImagesCache *cache = NetworkImagesCache::getInstance();
    const QUrl url = workplaces.first()->getFullImgUrl();
    // The cache itself says where the picture of this address is kept, so the test need not know
    // how file names are formed.
    const QFileInfo file(cache->urlToFile(url));
    // The folder has to exist before it can be watched, and before a kept picture can be placed in
    // it.
    QVERIFY(QDir().mkpath(file.absolutePath()));
    // Written before the watch starts, and closed at the end of this block, so that the test's own
    // opening is not counted.
    if (kept) {
        QFile out(file.filePath());
        QVERIFY(out.open(QIODevice::WriteOnly) && out.write(picture) == picture.size());
    }
    FileOpens opens(file.absolutePath());
    QVERIFY(opens.isValid());
    picture.clear();

    ResidentSize memory;
    // Memory is measured from this point on, after the picture and the thirty workplaces have been
    // made.
    QVERIFY2(memory.restart(),
             "the resident size is read from /proc/self/status after a reset of its peak "
             "through /proc/self/clear_refs");
    // All cards stay alive until the end, so whatever each of them holds adds up in the
    // measurement.
    std::vector<std::unique_ptr<WorkplaceItemWidget>> cards;
    // The new card's position in the list also picks its workplace, so a second call goes on where
    // the first stopped: 15 cards take workplaces 0 to 14, the next 15 take 15 to 29.
    const auto addCards = [&](int count) {
        for (int i = 0; i < count; ++i) {
            cards.emplace_back(new WorkplaceItemWidget);
            cards.back()->setWorkplace(workplaces.at(int(cards.size()) - 1));
        }
    };
    // half of them ask while it downloads, the others once it is there
    addCards(15);
    QTRY_VERIFY(cache->getUrlStatus(url) != NetworkImagesCache::Loading);
    addCards(15);
    // Asking again may put the cache back into loading, for example to scale the stored picture,
    // so it is awaited a second time.
    QTRY_VERIFY(cache->getUrlStatus(url) != NetworkImagesCache::Loading);
    // Taken before the checks below, whose toImage() calls need memory of their own.
    const qint64 growthKb = memory.peakGrowth() / 1024;

    for (const auto &card : cards) {
        auto *icon = child<QLabel>(card.get(), "icon");
        const QPixmap shown = icon->pixmap(Qt::ReturnByValue);
        if (!colour.isValid()) {
            QVERIFY(shown.isNull());
            QVERIFY(icon->styleSheet().contains("workplace_default_image"));
            continue;
        }
        QVERIFY(!shown.isNull());
        // The pixmap is counted in device pixels: on a screen with a ratio of 2 the 60 by 60 label
        // needs 120 by 120. Anything larger would mean that the card keeps more than it draws.
        QCOMPARE(shown.size(), icon->size() * card->devicePixelRatioF());
        QCOMPARE(shown.toImage().pixelColor(30, 30), colour);
    }
    // Thirty cards must not mean thirty readings; the count comes from the kernel and includes
    // opens by any thread.
    QCOMPARE(opens.count(file.fileName()), reads);
    // each tile keeping the largest picture whole held 1.9 GB
    QVERIFY2(growthKb < peakMiB * 1024 + ResidentSize::SanitizerSlack / 1024,
             qPrintable(QStringLiteral("%1 kB more").arg(growthKb)));
}

// Switches the theme under a visible card. Style sheets and drawn pixels must both change, since a
// new style sheet alone would not show that the card was repainted.
void TestWorkplaceItemWidget::themeSwitch()
{
    Workplace *workplace = addWorkplace([](WorkplaceData &d) { d.maintenance = true; });
    std::unique_ptr<WorkplaceItemWidget> card = showCard(workplace);
    QVERIFY(card);
    QVERIFY(card->styleSheet().contains(":/theme/light/images/workplace_card_maintenance.svg"));
    const QImage light = card->grab().toImage();
    Styles::getInstance()->setCurrentStyle(QStringLiteral("dark"), true);
    QVERIFY(card->styleSheet().contains(":/theme/dark/images/workplace_card_maintenance.svg"));
    // A leftover light address would mean that only some of the placeholders were filled in anew.
    QVERIFY(!card->styleSheet().contains(":/theme/light/"));
    QVERIFY(child<QToolButton>(card.get(), "favoriteButton")
                ->styleSheet()
                .contains(":/theme/dark/icons/favorite_off.svg"));
    QVERIFY(card->grab().toImage() != light);
}

// Goes through a restart by hand: button, question, the broker's answer, and the card's new state.
void TestWorkplaceItemWidget::restart()
{
    // The message in this answer is the text that the second dialog has to show.
    profile->answer(SelvarineRestApi::MachineState,
                    TestReply::json(R"({"status":"ok","message":"Restarting.","timeout":30})"));
    Workplace *workplace = addWorkplace();
    std::unique_ptr<WorkplaceItemWidget> card = showCard(workplace);
    QVERIFY(card);
    // Requests made while the card was being set up are dropped, so that what is counted below
    // comes from the restart.
    broker.clearRequests();

    QTest::mouseClick(child<QToolButton>(card.get(), "restartButton"), Qt::LeftButton);
    // The click has returned while the question is open, so the dialog does not block; it and the
    // next one are waited for in the order in which they appear.
    DialogDriver question = DialogDriver::waitForMessageBox();
    QVERIFY(question.isValid());
    QCOMPARE(question.text(),
             QString("Are you sure you want to unsecurely restart the remote workplace?"));
    QVERIFY(question.click(QDialogButtonBox::Yes));
    DialogDriver answer = DialogDriver::waitForMessageBox();
    QVERIFY(answer.isValid());
    QCOMPARE(answer.text(), QString("Restarting."));
    QVERIFY(answer.click(QDialogButtonBox::Ok));

    QList<TestRequest> requests;
    // Filtered by method because the broker may receive other requests meanwhile. Exactly one
    // PATCH shows that the confirmed restart was sent once.
    for (const TestRequest &request : broker.requests())
        if (request.method == "PATCH")
            requests.append(request);
    QCOMPARE(requests.size(), 1);
    QCOMPARE(requests.first().path, QByteArray("/api/client/v7.0/service/wp-1/machine_state"));
    QCOMPARE(requests.first().header("X-Auth-Token"), Token.toLatin1());
    // the restart marks the workplace, and the card shows it as changing state
    QTRY_COMPARE(card->property("mode").toString(), QString("maintenance"));
    QVERIFY(child<QToolButton>(card.get(), "restartButton")->isHidden());
}

// Switches the language under an open card. The texts are collected while Russian is loaded and
// compared after English is back, so a failed comparison does not leave the following tests in
// Russian.
void TestWorkplaceItemWidget::russianTexts()
{
    Workplace *workplace = addWorkplace([](WorkplaceData &d) { d.maintenance = true; });
    std::unique_ptr<WorkplaceItemWidget> card = showCard(workplace);
    QVERIFY(card);
    QVERIFY(loadClientLanguage("ru"));
    const QString protocol = child<QToolButton>(card.get(), "settingsButton")->toolTip();
    const QString support = child<QToolButton>(card.get(), "supportButton")->toolTip();
    const QString restart = child<QToolButton>(card.get(), "restartButton")->toolTip();
    const QString star = child<QToolButton>(card.get(), "favoriteButton")->toolTip();
    const QString state = child<QLabel>(card.get(), "state")->text();
    const QString russianState = QCoreApplication::translate("Workplace", "Maintenance");
    // Changes the star while Russian is loaded: its tooltip has to be translated when it is set
    // anew and not just when the language changes.
    workplace->setFavorite(true);
    const QString starOn = child<QToolButton>(card.get(), "favoriteButton")->toolTip();
    QVERIFY(loadClientLanguage("en"));

    QCOMPARE(protocol, QStringLiteral("Протокол"));
    QCOMPARE(support, QStringLiteral("Поддержка"));
    QCOMPARE(restart, QStringLiteral("Небезопасно перезапустить удалённое рабочее место"));
    QCOMPARE(star, QStringLiteral("Добавить в избранное"));
    QCOMPARE(starOn, QStringLiteral("Удалить из избранного"));
    // translate() returns the source text when it finds no translation. Without this check, a
    // missing entry would make the next line compare English with English and pass.
    QVERIFY(russianState != QLatin1String("Maintenance"));
    QCOMPARE(state, russianState);
    // and back
    QCOMPARE(child<QLabel>(card.get(), "state")->text(), QString("Maintenance"));
    QCOMPARE(child<QToolButton>(card.get(), "favoriteButton")->toolTip(),
             QString("Remove from favorites"));
}

SLVN_XVFB_TEST_MAIN(TestWorkplaceItemWidget)
#include "tst_workplaceitemwidget.moc"
