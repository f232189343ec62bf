#include "remoteviewerfromscript.h"

#include <QDir>
#include <QRegularExpression>

RemoteViewerFromScript::RemoteViewerFromScript()
{
}

RemoteViewerFromScript::~RemoteViewerFromScript() = default;

bool RemoteViewerFromScript::prepare()
{
    if (prepared)
        return true;

    tmpFilePath = createTmpFile(tmpFileTemplate(QStringLiteral(".vv")), fileData);
    if (tmpFilePath.isEmpty())
        return false;

    // "." stops at a line break, so each match masks from "password=" to the end of its line;
    // keys that end in "password=" are masked too, and an empty value has nothing to hide.
    static const QRegularExpression secret(QStringLiteral("password=.+"));
    logFileData = QString::fromLocal8Bit(fileData)
                      .replace(secret, QStringLiteral("password=*****"))
                      .toLocal8Bit();

    arguments = QStringList{QDir::toNativeSeparators(tmpFilePath)};
    logArguments = arguments;
    prepared = true;
    return true;
}
