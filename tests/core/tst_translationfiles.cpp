// The committed translations against what the code marks: Qt's lupdate reads the client's
// sources into scratch copies of the .ts files, and every text it finds must already be in each
// committed file, translated in the Russian one.

#include <QtTest>

namespace {

// The folders the client is built from; the own viewer program and the token library show no
// translated text.
const char *const SourceFolders[] = {
    "core",    "restapi", "model",           "ui",      "auth", "tasks",
    "connect", "app",     "settingsdialogs", "techinfo"};

// These names serve as file names, as test row names and as the keys of both maps.
// russianTextsAreTranslated repeats the Russian one as a literal, so a rename here has to be made
// there too: with an unknown key, operator[] yields empty maps and that test passes having looked
// at nothing.
const char *const TsFiles[] = {"client-qt_en.ts", "client-qt_ru.ts"};

// type is the type attribute of the <translation> element, for example "unfinished". A finished
// text has no such attribute, so type is empty for it.
struct Translation
{
    QString type;
    QString text;
};

// "context: source", with the disambiguation comment when there is one
using Key = QString;

// keyOf("Dialog", "Open", "") gives "Dialog: Open", and with the comment "menu" it gives "Dialog:
// Open (menu)". Both maps are built with this function, so their keys can be compared directly and
// printed as they are.
QString keyOf(const QString &context, const QString &source, const QString &comment)
{
    return context + QStringLiteral(": ") + source
           + (comment.isEmpty() ? QString() : QStringLiteral(" (") + comment + QLatin1Char(')'));
}

// Maps each message of one .ts file by its key. problem is written only on failure, so the caller
// passes an empty string and checks it afterwards. After a parse error the map holds just the
// messages read before it.
QMap<Key, Translation> readTs(const QString &path, QString *problem)
{
    QMap<Key, Translation> messages;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        *problem = QStringLiteral("cannot read %1: %2").arg(path, file.errorString());
        return messages;
    }
    QXmlStreamReader xml(&file);
    // These variables outlive one turn of the loop, since the parts of a message arrive as
    // separate elements. The context name comes once, ahead of all its messages, and therefore
    // stays set from one message to the next.
    QString context;
    QString source;
    QString comment;
    Translation translation;
    while (!xml.atEnd()) {
        xml.readNext();
        if (xml.isStartElement()) {
            const QStringRef name = xml.name();
            if (name == QLatin1String("name")) {
                context = xml.readElementText();
            } else if (name == QLatin1String("message")) {
                // <comment> is optional. Without this reset a message lacking one would take over
                // the comment of the message before it and get a wrong key.
                source.clear();
                comment.clear();
                translation = Translation();
            } else if (name == QLatin1String("source")) {
                source = xml.readElementText();
            } else if (name == QLatin1String("comment")) {
                comment = xml.readElementText();
            } else if (name == QLatin1String("translation")) {
                // The attributes have to be read first, because readElementText moves the reader
                // on to the end of the element.
                translation.type = xml.attributes().value(QLatin1String("type")).toString();
                // plural forms come as <numerusform> children
                translation.text =
                    xml.readElementText(QXmlStreamReader::IncludeChildElements).trimmed();
            }
        } else if (xml.isEndElement() && xml.name() == QLatin1String("message")) {
            // Stored at the closing tag, when source, comment and translation are all known. A
            // second message with the same key replaces the first.
            messages.insert(keyOf(context, source, comment), translation);
        }
    }
    // atEnd() is also true after an error, so the loop ends the same way for a broken file and a
    // complete one; only hasError tells them apart.
    if (xml.hasError())
        *problem = QStringLiteral("%1 is not a .ts file: %2").arg(path, xml.errorString());
    return messages;
}

// lupdate runs here without -no-obsolete, so entries whose text has left the code stay in the
// scratch copy under one of these types.
bool isObsolete(const Translation &translation)
{
    return translation.type == QLatin1String("vanished")
           || translation.type == QLatin1String("obsolete");
}

} // namespace

// initTestCase fills both maps once and the tests then compare them. Qt Test pairs each test with
// the function of the same name plus _data, and runs it once per row.
class TestTranslationFiles : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void everyTextIsInTheFile_data();
    void everyTextIsInTheFile();
    void russianTextsAreTranslated();
    void markersAreReadable_data();
    void markersAreReadable();

private:
    QString sourceDir;
    // Removes the folder and the copies in it when the test object is destroyed.
    QTemporaryDir scratch;
    // what lupdate made of each committed file
    QMap<QString, QMap<Key, Translation>> updated;
    QMap<QString, QMap<Key, Translation>> committed;
};

// Qt Test skips the other tests when a check fails in here, so they can count on both maps being
// filled.
void TestTranslationFiles::initTestCase()
{
    sourceDir = qEnvironmentVariable("SLVN_TEST_SOURCE_DIR");
    QVERIFY2(QFileInfo(sourceDir).isDir(), "SLVN_TEST_SOURCE_DIR names no folder");
    QVERIFY(scratch.isValid());

    QString lupdate = QStandardPaths::findExecutable(QStringLiteral("lupdate"));
    if (lupdate.isEmpty())
        lupdate = QStandardPaths::findExecutable(QStringLiteral("lupdate"),
                                                 {QStringLiteral("/usr/lib/qt5/bin")});
    QVERIFY2(!lupdate.isEmpty(), "lupdate not found (Debian package qttools5-dev-tools)");

    QStringList arguments{QStringLiteral("-locations"), QStringLiteral("none")};
    for (const char *folder : SourceFolders)
        arguments << QDir(sourceDir).filePath(QLatin1String(folder));
    // What follows -ts is taken as translation files, so the source folders have to be on the
    // command line before it and the copies after it.
    arguments << QStringLiteral("-ts");
    for (const char *name : TsFiles) {
        const QString original =
            QDir(sourceDir).filePath(QStringLiteral("resources/translations/") + name);
        const QString copy = scratch.filePath(QLatin1String(name));
        // lupdate rewrites the files it is given. Working on copies leaves the committed files as
        // they were, which the comparison depends on.
        QVERIFY2(QFile::copy(original, copy), qPrintable(original));
        arguments << copy;
    }

    QProcess process;
    // Puts error output and normal output into one stream, so the failure message below shows
    // both.
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(lupdate, arguments);
    // Waits up to four minutes; this also fails when the program could not be started.
    QVERIFY2(process.waitForFinished(240000), "lupdate did not finish");
    const QByteArray output = process.readAll();
    // The exit code means something only after a normal exit, hence both conditions.
    QVERIFY2(process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0,
             output.constData());

    for (const char *name : TsFiles) {
        QString problem;
        committed.insert(
            name, readTs(QDir(sourceDir).filePath(QStringLiteral("resources/translations/") + name),
                         &problem));
        QVERIFY2(problem.isEmpty(), qPrintable(problem));
        updated.insert(name, readTs(scratch.filePath(QLatin1String(name)), &problem));
        QVERIFY2(problem.isEmpty(), qPrintable(problem));

        // texts no code uses any more are harmless: counted, not failed
        int obsolete = 0;
        for (const Translation &translation : updated.value(name))
            obsolete += isObsolete(translation) ? 1 : 0;
        // The map's size includes obsolete entries, so they are subtracted: 120 entries with 20
        // obsolete are reported as 100 texts in the code.
        qInfo("%s: %d texts in the code, %d obsolete entries", name,
              int(updated.value(name).size()) - obsolete, obsolete);
    }
}

void TestTranslationFiles::everyTextIsInTheFile_data()
{
    QTest::addColumn<QString>("file");
    for (const char *name : TsFiles)
        QTest::newRow(name) << QString::fromLatin1(name);
}

// A text the code shows but the file lacks reads in English in every language. To add the
// missing ones: lupdate -locations none <the folders above> -ts resources/translations/*.ts
void TestTranslationFiles::everyTextIsInTheFile()
{
    QFETCH(QString, file);
    QStringList missing;
    const QMap<Key, Translation> &inFile = committed[file];
    const QMap<Key, Translation> &found = updated[file];
    for (auto it = found.cbegin(); it != found.cend(); ++it) {
        if (!isObsolete(it.value()) && !inFile.contains(it.key()))
            missing << it.key();
    }
    // The list goes in with the last arg() call. Source texts may contain %1 or %2 themselves, and
    // an arg() call after it would fill those in.
    QVERIFY2(missing.isEmpty(), qPrintable(QStringLiteral("%1 lacks %2 text(s) of the code:\n  %3")
                                               .arg(file)
                                               .arg(missing.size())
                                               .arg(missing.join(QStringLiteral("\n  ")))));
}

// lupdate's copy says which texts are in use, while type and text are judged from the committed
// file. Keys missing there are left to everyTextIsInTheFile, so one gap is not reported twice.
void TestTranslationFiles::russianTextsAreTranslated()
{
    const QString file = QStringLiteral("client-qt_ru.ts");
    QStringList unfinished;
    const QMap<Key, Translation> &inFile = committed[file];
    const QMap<Key, Translation> &found = updated[file];
    for (auto it = found.cbegin(); it != found.cend(); ++it) {
        if (isObsolete(it.value()) || !inFile.contains(it.key()))
            continue;
        const Translation &translation = inFile[it.key()];
        if (translation.type == QLatin1String("unfinished") || translation.text.isEmpty())
            unfinished << it.key();
    }
    QVERIFY2(unfinished.isEmpty(), qPrintable(QStringLiteral("%1 has %2 unfinished text(s):\n  %3")
                                                  .arg(file)
                                                  .arg(unfinished.size())
                                                  .arg(unfinished.join(QStringLiteral("\n  ")))));
}

void TestTranslationFiles::markersAreReadable_data()
{
    QTest::addColumn<QString>("pattern");
    QTest::addColumn<QString>("why");
    // lupdate takes every tr( for the enclosing class's own and skips what is inside it
    QTest::newRow("file-local tr helper")
        << QStringLiteral(R"((?<![\w.:>])tr\(\s*QT_TRANSLATE_NOOP)")
        << QStringLiteral("a helper named tr hides the text: name it otherwise");
    // Matches TranslatableText("Dialog", "Open"), also with a variable name before the bracket.
    // With QT_TRANSLATE_NOOP inside, a bracket follows the first word instead of a comma, so there
    // is no match.
    QTest::newRow("translatable text without marker")
        << QStringLiteral(R"(TranslatableText(\s+\w+)?\(\s*(\w+|"[^"]*")\s*,\s*")")
        << QStringLiteral("wrap the source in QT_TRANSLATE_NOOP(context, source)");
    // Matches ::translate(context, "Open") but not ::translate("Dialog", "Open"), as the first
    // argument has to begin like an identifier.
    QTest::newRow("context in a variable")
        << QStringLiteral(R"(::translate\(\s*[A-Za-z_]\w*\s*,\s*")")
        << QStringLiteral("lupdate reads the context only as a literal");
}

// lupdate misses texts marked in ways it cannot read, and then the first two tests miss them too.
void TestTranslationFiles::markersAreReadable()
{
    QFETCH(QString, pattern);
    QFETCH(QString, why);
    const QRegularExpression expression(pattern);
    // An invalid pattern would match nothing, and the test would pass without having checked
    // anything.
    QVERIFY(expression.isValid());
    QStringList found;
    for (const char *folder : SourceFolders) {
        QDirIterator files(QDir(sourceDir).filePath(QLatin1String(folder)),
                           {QStringLiteral("*.cpp"), QStringLiteral("*.h")}, QDir::Files,
                           QDirIterator::Subdirectories);
        while (files.hasNext()) {
            QFile file(files.next());
            QVERIFY2(file.open(QIODevice::ReadOnly), qPrintable(file.fileName()));
            const QString text = QString::fromUtf8(file.readAll());
            // The file is searched as one text, so a call broken over several lines is found too,
            // as \s also matches line ends.
            QRegularExpressionMatchIterator matches = expression.globalMatch(text);
            while (matches.hasNext()) {
                const int line = text.leftRef(matches.next().capturedStart()).count('\n') + 1;
                found << QStringLiteral("%1:%2")
                             .arg(QDir(sourceDir).relativeFilePath(file.fileName()))
                             .arg(line);
            }
        }
    }
    QVERIFY2(found.isEmpty(),
             qPrintable(why + QStringLiteral(":\n  ") + found.join(QStringLiteral("\n  "))));
}

// Needs no display, since no widgets are used. The .moc include below is required because a class
// with Q_OBJECT is defined in this .cpp file.
QTEST_GUILESS_MAIN(TestTranslationFiles)
#include "tst_translationfiles.moc"
