/*
 * Checks that the pictures and fonts compiled into the resources can serve both themes. The path
 * rows come from the live style sheets: the url(...) entries of a theme, joined by the fixed kit
 * paths, are looked up, matched with their twins in the other theme and loaded. Two further tests
 * walk the resource folders themselves, so files that no sheet names are covered too. The font
 * tests read the three faces one by one, then ask Qt for the theme's font and see which face it
 * really picks.
 */
#include "styledark.h"
#include "stylelight.h"
#include "styles.h"

#include <QtTest>
#include <QtWidgets>

namespace {

// Theme paths the dialogs of the kit fill with the current theme.
const char *const KitPaths[] = {
    ":/theme/{Id}/pass_hide_black.svg",
    ":/theme/{Id}/pass_show_black.svg",
    ":/theme/{Id}/edit_black.svg",
    ":/theme/{Id}/dialog_close_black.svg",
    ":/theme/{Id}/dialog_ok_black.svg",
    ":/theme/{Id}/dialog_ok_grey.svg",
    ":/theme/{Id}/images/kerberos.svg",
    ":/theme/{Id}/images/smartcard.svg",
    ":/theme/{Id}/images/smartcard_reader.svg",
};

// Paths come back relative to the theme's folder with the leading slash kept, so
// :/theme/light/edit_black.svg becomes /edit_black.svg and the lists of two themes can be compared
// directly.
QStringList themeFiles(const QString &theme)
{
    const QString root = QStringLiteral(":/theme/") + theme;
    QStringList files;
    QDirIterator it(root, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext())
        files << it.next().mid(root.size());
    // QDirIterator promises no order, so the lists must be sorted before they are compared.
    files.sort();
    return files;
}

} // namespace

class TestThemeResources : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void pathsExist_data();
    void pathsExist();
    void sameFilesInBothThemes();
    void everyPictureLoads();
    void fonts_data();
    void fonts();
    void fontResolves_data();
    void fontResolves();
};

void TestThemeResources::initTestCase()
{
    // constructing the registry makes the theme resources of the static library visible
    QVERIFY(Styles::getInstance()->getCurrentStyle());
}

void TestThemeResources::pathsExist_data()
{
    QTest::addColumn<QString>("theme");
    QTest::addColumn<QString>("path");

    // The capture runs from the opening bracket to the first closing one: url(:/theme/dark/a.svg)
    // yields :/theme/dark/a.svg. Quotes round a path would be captured too and fail the prefix
    // check in pathsExist.
    const QRegularExpression url(QStringLiteral("url\\(([^)]*)\\)"));
    const StyleLight light;
    const StyleDark dark;
    for (const StyleLight *style : {&light, static_cast<const StyleLight *>(&dark)}) {
        // Starts empty for each theme: a picture named many times in one theme's sheets gives one
        // row.
        QSet<QString> seen;
        const QString sheets = style->all() + style->getQMenu();
        auto matches = url.globalMatch(sheets);
        while (matches.hasNext()) {
            const QString path = matches.next().captured(1);
            if (!seen.contains(path)) {
                seen.insert(path);
                QTest::addRow("%s %s", qPrintable(style->getId()), qPrintable(path))
                    << style->getId() << path;
            }
        }
        // Guards the pattern itself: if it stopped matching, just the kit rows would remain and
        // the test would pass with hardly anything checked.
        QVERIFY(seen.size() > 40);
        for (const char *path : KitPaths) {
            const QString filled = style->fill(QString::fromLatin1(path));
            QTest::addRow("%s %s", qPrintable(style->getId()), qPrintable(filled))
                << style->getId() << filled;
        }
    }
}

// Qt skips a style-sheet picture it cannot find without a word: each one must exist, in both
// themes, and draw.
void TestThemeResources::pathsExist()
{
    QFETCH(QString, theme);
    QFETCH(QString, path);
    const QString own = QStringLiteral(":/theme/%1/").arg(theme);
    // Catches a placeholder left unfilled as well as a sheet of one theme that points into the
    // other's folder.
    QVERIFY2(path.startsWith(own), qPrintable(path));
    QVERIFY2(QFile::exists(path), qPrintable(path));
    const QString other =
        theme == QLatin1String("light") ? QStringLiteral("dark") : QStringLiteral("light");
    // For the light theme, :/theme/light/edit_black.svg is looked up again as
    // :/theme/dark/edit_black.svg.
    const QString counterpart =
        QString(path).replace(own, QStringLiteral(":/theme/%1/").arg(other));
    QVERIFY2(QFile::exists(counterpart), qPrintable(counterpart));
    QVERIFY2(!QPixmap(path).isNull(), qPrintable(path));
}

void TestThemeResources::sameFilesInBothThemes()
{
    const QStringList light = themeFiles(QStringLiteral("light"));
    // Two empty lists would compare equal, so the count comes first.
    QVERIFY(light.size() > 50);
    QCOMPARE(themeFiles(QStringLiteral("dark")), light);
}

void TestThemeResources::everyPictureLoads()
{
    for (const QString &theme : {QStringLiteral("light"), QStringLiteral("dark")}) {
        for (const QString &file : themeFiles(theme)) {
            const QString path = QStringLiteral(":/theme/") + theme + file;
            const QImage image(path);
            QVERIFY2(!image.isNull(), qPrintable(path));
            // a picture that draws nothing at all is a broken file
            bool drawn = false;
            // Both loop conditions test the flag, so the scan ends at the first pixel that is not
            // fully transparent.
            for (int y = 0; y < image.height() && !drawn; ++y) {
                for (int x = 0; x < image.width() && !drawn; ++x)
                    drawn = qAlpha(image.pixel(x, y)) != 0;
            }
            QVERIFY2(drawn, qPrintable(path));
        }
    }
}

void TestThemeResources::fonts_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("styleName");
    QTest::addColumn<int>("weight");
    QTest::addColumn<bool>("italic");

    QTest::newRow("regular") << ":/fonts/PTVemraFact-Regular.ttf"
                             << "Book" << int(QFont::Normal) << false;
    QTest::newRow("bold") << ":/fonts/PTVemraFact-Bold.ttf"
                          << "Bold" << int(QFont::Bold) << false;
    QTest::newRow("oblique") << ":/fonts/PTVemraFact-Italic.ttf"
                             << "Oblique" << int(QFont::Normal) << true;
}

void TestThemeResources::fonts()
{
    QFETCH(QString, path);
    QFETCH(QString, styleName);
    QFETCH(int, weight);
    QFETCH(bool, italic);

    QVERIFY(QFile::exists(QStringLiteral(":/fonts/LICENSE-DejaVu.txt")));
    const int id = QFontDatabase::addApplicationFont(path);
    QVERIFY2(id >= 0, qPrintable(path));
    QCOMPARE(QFontDatabase::applicationFontFamilies(id), QStringList({"PT Vemra Fact"}));
    const QFontDatabase database;
    QVERIFY2(database.styles(QStringLiteral("PT Vemra Fact")).contains(styleName),
             qPrintable(database.styles(QStringLiteral("PT Vemra Fact")).join(", ")));
    QCOMPARE(database.weight(QStringLiteral("PT Vemra Fact"), styleName), weight);
    // an oblique face is slanted, but not "italic" to the font database
    const QFont face = database.font(QStringLiteral("PT Vemra Fact"), styleName, 12);
    QCOMPARE(face.style() != QFont::StyleNormal, italic);

    // The faces carry only the common scripts; what the client's own texts and usual broker
    // texts use must be among them, so that nothing in the window falls back to another font.
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    // QRawFont looks at this one file with no font merging, so a character found here cannot have
    // come from a fallback.
    const QRawFont raw(file.readAll(), 12);
    QVERIFY(raw.isValid());
    const QString characters = QStringLiteral(
        "AZaz09 !\"#%&'()*+,-./:;<=>?@[]_{|}~ ÀÉÖßàéöÿĄŁœŽ ΑΩαω ЁЖЯёжяЇЄ «»„“”‘’–—…•№€→×÷≤≥");
    for (const QChar character : characters)
        QVERIFY2(raw.supportsCharacter(character), qPrintable(QString(character)));
}

void TestThemeResources::fontResolves_data()
{
    QTest::addColumn<bool>("bold");
    QTest::addColumn<bool>("italic");
    QTest::addColumn<QString>("styleName");
    QTest::newRow("regular") << false << false << "Book";
    QTest::newRow("bold") << true << false << "Bold";
    QTest::newRow("italic") << false << true << "Oblique";
}

// The themes ask for the family at 12 pixels: it must come from our files, not a substitute.
void TestThemeResources::fontResolves()
{
    QFETCH(bool, bold);
    QFETCH(bool, italic);
    QFETCH(QString, styleName);
    // Registered here as well, so that a row can run on its own; with all three faces present Qt
    // has to pick the right one.
    for (const char *file : {":/fonts/PTVemraFact-Regular.ttf", ":/fonts/PTVemraFact-Bold.ttf",
                             ":/fonts/PTVemraFact-Italic.ttf"})
        QVERIFY(QFontDatabase::addApplicationFont(QString::fromLatin1(file)) >= 0);

    const StyleLight style;
    QFont font(style.getFontFamily());
    font.setPixelSize(style.getFontPixelSize());
    font.setBold(bold);
    font.setItalic(italic);
    // QFont only repeats the request; QFontInfo reports the face that was resolved, which is where
    // a substitute would show.
    const QFontInfo info(font);
    QCOMPARE(info.family(), QStringLiteral("PT Vemra Fact"));
    QCOMPARE(info.pixelSize(), 12);
    QCOMPARE(info.bold(), bold);
    QCOMPARE(info.italic(), italic);
    QCOMPARE(info.styleName(), styleName);
    // Passes when Qt reports no exact match; when it does report one, the resolved family has to
    // be the one the style asked for.
    QVERIFY(!info.exactMatch() || info.family() == style.getFontFamily());
}

QTEST_MAIN(TestThemeResources)
#include "tst_themeresources.moc"
