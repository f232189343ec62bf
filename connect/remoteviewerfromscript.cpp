#include "remoteviewerfromscript.h"

#include "maskfileforlog.h"

#include <QDir>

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

    // the same masking as the script's own dump in the log, unless its reader did it already
    if (logFileData.isEmpty())
        logFileData = maskFileForLog(QString::fromLocal8Bit(fileData)).toLocal8Bit();

    arguments = QStringList{QDir::toNativeSeparators(tmpFilePath)};
    logArguments = arguments;
    prepared = true;
    return true;
}
