#ifndef VIEWERGOLDEN_H
#define VIEWERGOLDEN_H

#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

// The argument lists a viewer must prepare, written by hand in a golden file of
// tests/connect/viewers/golden/<viewer>/<case>:
//
//   rdp://alice@10.0.0.5:3389          an argument; a URL is its scheme and authority,
//     server_id=3f2a9c1e-...             then one line per query item, indented by two
//     /t=Desk%201                        blanks, exactly as in the fully encoded URL
//   --debug                            an argument without a query
//   --- log                            then the log copy (logArguments)
//   ...
//   --- unencrypted log                then, for enciphered arguments, unencryptedLogArguments
//
// A line "slvn://viewer?data=<container>" stands for the enciphered argument: one item "data"
// holding a viewer parameter container, and the plain URL that follows it (with its items) is
// what the container must hold. Lines beginning with "#" are comments; "${NAME}" is replaced by
// the value the test gives for NAME.
class ViewerGolden
{
public:
    struct Argument
    {
        // The whole argument as the viewer must write it; for an enciphered one, its plain URL.
        QString text;
        bool enciphered = false;
    };

    // Reads `name` of `viewer` from the source tree (SLVN_TEST_SOURCE_DIR); check error().
    ViewerGolden(const QString &viewer, const QString &name,
                 const QMap<QString, QString> &replacements = QMap<QString, QString>());

    QString error() const;
    QList<Argument> arguments;
    QList<Argument> logArguments;
    QList<Argument> unencryptedLogArguments;

    // Empty when `actual` is what `expected` says; otherwise the first difference, naming the
    // argument and, for URLs, the first differing query item.
    static QString compare(const QStringList &actual, const QList<Argument> &expected);
    // The plain URL inside an enciphered argument, or a null text with `error` set.
    static QString decipher(const QString &argument, QString *error);

private:
    QString problem;
};

#endif // VIEWERGOLDEN_H
