#include "transportscript.h"

#include "compressor.h"

#include <QRegularExpression>

TransportScript TransportScript::parse(const QString &transportData)
{
    const QByteArray packed = QByteArray::fromBase64(transportData.toLocal8Bit());
    // a null result is data that is not bzip2, and reads as an empty script
    return fromScript(Compressor::bz2Decompress(packed));
}

TransportScript TransportScript::fromScript(const QByteArray &script)
{
    static const QRegularExpression viewerPattern(
        QStringLiteral("^executable = tools\\.findApp\\('(?<viewer>.+)'.*\\)$"),
        QRegularExpression::MultilineOption);
    static const QRegularExpression viewerIniPattern(
        QStringLiteral("^theFile = '''(?<viewer_ini>.+)'''$"),
        QRegularExpression::MultilineOption | QRegularExpression::DotMatchesEverythingOption);

    TransportScript result;
    const int nul = script.indexOf('\0');
    const QByteArray bytes = nul >= 0 ? script.left(nul) : script;
    result.text = QString::fromLocal8Bit(bytes);

    // Latin-1 maps every byte to one character, so what the patterns capture maps back to the
    // script's own bytes.
    const QString latin1 = QString::fromLatin1(bytes);
    const QRegularExpressionMatch viewerMatch = viewerPattern.match(latin1);
    result.hasViewer = viewerMatch.hasMatch();
    if (result.hasViewer)
        result.viewer =
            QString::fromLocal8Bit(viewerMatch.captured(QStringLiteral("viewer")).toLatin1());
    const QRegularExpressionMatch viewerIniMatch = viewerIniPattern.match(latin1);
    result.hasViewerIni = viewerIniMatch.hasMatch();
    if (result.hasViewerIni) {
        result.viewerIniData = viewerIniMatch.captured(QStringLiteral("viewer_ini")).toLatin1();
        result.viewerIni = QString::fromLocal8Bit(result.viewerIniData);
    }
    return result;
}

QString TransportScript::maskPasswords(const QString &text)
{
    static const QRegularExpression password(QStringLiteral("password=.+"));
    return QString(text).replace(password, QStringLiteral("password=*****"));
}

bool TransportScript::isBareProgramName(const QString &name)
{
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String("..")
        || name.startsWith(QLatin1Char('-')))
        return false;
    for (const QChar c : name) {
        // isPrint() is false for control, format, private-use and unassigned characters
        if (c.isSpace() || !c.isPrint() || c == QLatin1Char('/') || c == QLatin1Char('\\')
            || c == QLatin1Char('\'') || c == QLatin1Char('"') || c == QLatin1Char('`'))
            return false;
    }
    return true;
}
