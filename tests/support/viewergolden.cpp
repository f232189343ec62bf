/*
 * Turns a hand-written golden file into up to three lists of expected arguments and compares a
 * viewer's real arguments with such a list. The constructor reads the file, fills in the
 * placeholders, cuts the text into sections and has parseSection() build the arguments. compare()
 * then walks both lists by position, passes enciphered arguments through decipher() first, and
 * words a mismatch with describeDifference(). Problems are reported as text throughout, and an
 * empty text means success.
 */
#include "viewergolden.h"

#include "paramscipher.h"

#include <QFile>
#include <QUrl>
#include <QUrlQuery>

namespace {

const QString Enciphered = QStringLiteral("slvn://viewer?data=<container>");

struct Block
{
    QString head;
    QStringList items;

    QString text() const
    {
        return items.isEmpty() ? head : head + QLatin1Char('?') + items.join(QLatin1Char('&'));
    }
};

// The arguments of one section: an unindented line starts an argument, an indented one adds a
// query item to it.
QString parseSection(const QStringList &lines, QList<ViewerGolden::Argument> *arguments)
{
    // Lines are first grouped into blocks and then turned into arguments, because an enciphered
    // placeholder needs the complete block that follows it.
    QList<Block> blocks;
    for (const QString &line : lines) {
        if (line.startsWith(QLatin1String("  "))) {
            if (blocks.isEmpty())
                return QStringLiteral("an item line before any argument: \"%1\"").arg(line);
            // Exactly two blanks are cut off; any further ones belong to the item.
            blocks.last().items.append(line.mid(2));
        } else {
            blocks.append(Block{line, QStringList()});
        }
    }
    for (int i = 0; i < blocks.size(); ++i) {
        ViewerGolden::Argument argument;
        // The placeholder and the block after it make one argument: the flag is kept, and the
        // index moves on to the plain URL, whose text is stored. Two blocks thus give one entry.
        if (blocks.at(i).head == Enciphered && blocks.at(i).items.isEmpty()) {
            if (i + 1 >= blocks.size())
                return QStringLiteral("an enciphered argument without its plain URL");
            argument.enciphered = true;
            ++i;
        }
        argument.text = blocks.at(i).text();
        arguments->append(argument);
    }
    return QString();
}

// Called for texts known to differ. The part before the first question mark is compared first,
// then the items by position, so "x?a=1&b=2" against "x?a=1&b=3" is reported as item 2.
QString describeDifference(const QString &actual, const QString &expected)
{
    const QString actualHead = actual.section(QLatin1Char('?'), 0, 0);
    const QString expectedHead = expected.section(QLatin1Char('?'), 0, 0);
    if (actualHead != expectedHead)
        return QStringLiteral("\"%1\" where \"%2\" was expected").arg(actualHead, expectedHead);
    // Everything after the first question mark is taken, so a later one stays part of its item.
    const QStringList actualItems =
        actual.section(QLatin1Char('?'), 1).split(QLatin1Char('&'), Qt::SkipEmptyParts);
    const QStringList expectedItems =
        expected.section(QLatin1Char('?'), 1).split(QLatin1Char('&'), Qt::SkipEmptyParts);
    for (int i = 0; i < qMax(actualItems.size(), expectedItems.size()); ++i) {
        const QString a = actualItems.value(i, QStringLiteral("(none)"));
        const QString e = expectedItems.value(i, QStringLiteral("(none)"));
        // Both texts go into one arg() call: an item such as "/t=Desk%201" holds a percent sign
        // and a digit, which a further arg() would take for a place marker.
        if (a != e)
            return QStringLiteral("item %1 is \"%2\" where \"%3\" was expected")
                .arg(i + 1)
                .arg(a, e);
    }
    // Reached when the items agree but the texts do not, as with "x?" and "x", since empty items
    // are skipped above.
    return QStringLiteral("\"%1\" where \"%2\" was expected").arg(actual, expected);
}

} // namespace

ViewerGolden::ViewerGolden(const QString &viewer, const QString &name,
                           const QMap<QString, QString> &replacements)
{
    const QString path = qEnvironmentVariable("SLVN_TEST_SOURCE_DIR")
                         + QStringLiteral("/tests/connect/viewers/golden/%1/%2").arg(viewer, name);
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        problem = QStringLiteral("cannot read the golden file %1 (is SLVN_TEST_SOURCE_DIR set?)")
                      .arg(path);
        return;
    }
    // Values are filled in before the text is split, so they are parsed like hand-written text: a
    // line break in a value starts a new line.
    QString text = QString::fromUtf8(file.readAll());
    for (auto it = replacements.cbegin(); it != replacements.cend(); ++it)
        text.replace(QStringLiteral("${%1}").arg(it.key()), it.value());

    // The list starts with one open section, so lines before any separator become the arguments.
    QList<QStringList> sections{QStringList()};
    for (const QString &line : text.split(QLatin1Char('\n'))) {
        // Only a "#" in the first column makes a comment; an indented one is kept as a query item.
        if (line.trimmed().isEmpty() || line.startsWith(QLatin1Char('#')))
            continue;
        // Either separator just opens the next section. Which list a section fills depends on its
        // position, so the log must come before the unencrypted log.
        if (line == QLatin1String("--- log") || line == QLatin1String("--- unencrypted log")) {
            sections.append(QStringList());
            continue;
        }
        sections.last().append(line);
    }
    QList<Argument> *targets[] = {&arguments, &logArguments, &unencryptedLogArguments};
    // Must come before the loop, which indexes the three targets by section number.
    if (sections.size() > 3) {
        problem = QStringLiteral("%1 has more than three sections").arg(path);
        return;
    }
    for (int i = 0; i < sections.size(); ++i) {
        const QString error = parseSection(sections.at(i), targets[i]);
        if (!error.isEmpty()) {
            problem = path + QStringLiteral(": ") + error;
            return;
        }
    }
}

QString ViewerGolden::error() const
{
    return problem;
}

// The URL must have exactly the expected form before its content is decrypted. Failure is a null
// text, which compare() tests with isNull(), and `error` is written without a check, so it must
// point to a string.
QString ViewerGolden::decipher(const QString &argument, QString *error)
{
    const QUrl url(argument, QUrl::StrictMode);
    const QUrlQuery query(url);
    if (!url.isValid() || url.scheme() != QLatin1String("slvn")
        || url.host() != QLatin1String("viewer") || !url.path().isEmpty()
        || query.queryItems().size() != 1 || !query.hasQueryItem(QStringLiteral("data"))) {
        *error =
            QStringLiteral("\"%1\" is not slvn://viewer with the one item \"data\"").arg(argument);
        return QString();
    }
    // Percent-encoding is undone first, because the cipher works on the container's own
    // characters.
    const QPair<QByteArray, QString> plain = ParamsCipher::decrypt(
        query.queryItemValue(QStringLiteral("data"), QUrl::FullyDecoded).toUtf8());
    if (!plain.second.isEmpty()) {
        *error = QStringLiteral("the container does not decode: %1").arg(plain.second);
        return QString();
    }
    return QString::fromUtf8(plain.first);
}

QString ViewerGolden::compare(const QStringList &actual, const QList<Argument> &expected)
{
    // Runs to the longer list's length, so a missing or surplus argument is reported at its place:
    // with two matching arguments and three expected, argument 3 is missing.
    for (int i = 0; i < qMax(actual.size(), expected.size()); ++i) {
        if (i >= actual.size())
            return QStringLiteral("argument %1 is missing: \"%2\"")
                .arg(i + 1)
                .arg(expected.at(i).text);
        if (i >= expected.size())
            return QStringLiteral("argument %1 was not expected: \"%2\"")
                .arg(i + 1)
                .arg(actual.at(i));
        QString text = actual.at(i);
        if (expected.at(i).enciphered) {
            QString error;
            text = decipher(actual.at(i), &error);
            if (text.isNull())
                return QStringLiteral("argument %1: %2").arg(i + 1).arg(error);
        }
        if (text != expected.at(i).text)
            return QStringLiteral("argument %1%2: %3")
                .arg(i + 1)
                .arg(expected.at(i).enciphered ? QStringLiteral(" (deciphered)") : QString())
                .arg(describeDifference(text, expected.at(i).text));
    }
    return QString();
}
