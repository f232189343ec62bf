#include "remoteviewervendrix.h"

#include "compressor.h"
#include "logs_cli.h"
#include "maskfileforlog.h"
#include "processlog.h"
#include "secretname.h"
#include "translatabletext.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QVariant>

namespace {

const QString logPathKey = QStringLiteral("log_path");

// The configuration may carry the streaming client's session credentials, and the connection
// task logs the copy of every file it writes: the copy hides the values of secret names at any
// depth, a proxy's address as the one masking does, and the user information of the URLs in the
// other texts.
QJsonValue maskedForLog(const QJsonValue &value, const QString &key = QString())
{
    if (value.isObject()) {
        QJsonObject object = value.toObject();
        for (auto it = object.begin(); it != object.end(); ++it)
            it.value() = isSecretName(it.key()) ? QJsonValue(QStringLiteral("*****"))
                                                : maskedForLog(it.value(), it.key());
        return object;
    }
    if (value.isArray()) {
        QJsonArray array = value.toArray();
        for (auto it = array.begin(); it != array.end(); ++it)
            *it = maskedForLog(*it, key);
        return array;
    }
    if (value.isString())
        return maskFileValueForLog(key, value.toString());
    return value;
}

} // namespace

RemoteViewerVendrix::RemoteViewerVendrix()
{
    executableName = QStringLiteral("vendrix-client");
}

RemoteViewerVendrix::~RemoteViewerVendrix() = default;

TranslatableText RemoteViewerVendrix::getViewerName() const
{
    return TranslatableText("RemoteViewerVendrix",
                            QT_TRANSLATE_NOOP("RemoteViewerVendrix", "Vendrix Client"));
}

bool RemoteViewerVendrix::prepare()
{
    if (prepared)
        return true;

    int code = 0;
    const QByteArray unpacked = Compressor::bz2Decompress(
        QByteArray::fromBase64(connectionInfo.transportParams.configFile.toLocal8Bit()), &code);
    // Starting the client on an empty file would turn broken broker data into its own puzzling
    // error; the connection task reports the failure instead. A configuration is a few
    // kilobytes: one that unpacks to more than the bound is refused before any of it is written.
    if (unpacked.isEmpty()) {
        if (code == Compressor::TooLarge)
            LOG_ERROR("Vendrix config - can't unpack configFile: more than %d bytes packed or "
                      "%d bytes unpacked\n",
                      Compressor::MaxPackedSize, Compressor::MaxDecompressedSize);
        else
            LOG_ERROR("Vendrix config - can't unpack configFile\n");
        return false;
    }

    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(unpacked, &error);
    if (document.isNull()) {
        // The keys mean nothing to the client, so what is not JSON still reaches the client as
        // it came. Its secrets cannot be found in it, so the log learns only its size.
        LOG_ERROR("Vendrix config - parse error: %s\n", qUtf8Printable(error.errorString()));
        fileData = unpacked;
        logFileData = QByteArrayLiteral("<not JSON, ") + QByteArray::number(unpacked.size())
                      + QByteArrayLiteral(" bytes>");
    } else {
        QJsonObject config = document.object();
        const QString logPath =
            QDir::toNativeSeparators(QFileInfo(ProcessLog::getLogFilePath()).absolutePath()
                                     + QLatin1Char('/'))
            + QStringLiteral("Vendrix_Client.log");
        if (config.contains(logPathKey))
            LOG_INFO("Vendrix config - \"%s\" changed from \"%s\" to \"%s\"\n",
                     qUtf8Printable(logPathKey),
                     qUtf8Printable(config.value(logPathKey).toVariant().toString()),
                     qUtf8Printable(logPath));
        else
            LOG_WARNING("Vendrix config - \"%s\" is not found, set \"%s\"\n",
                        qUtf8Printable(logPathKey), qUtf8Printable(logPath));
        config.insert(logPathKey, logPath);
        fileData = QJsonDocument(config).toJson(QJsonDocument::Compact);
        logFileData = QJsonDocument(maskedForLog(config).toObject()).toJson(QJsonDocument::Compact);
    }

    tmpFilePath = createTmpFile(tmpFileTemplate(QStringLiteral(".cfg")), fileData);
    if (tmpFilePath.isEmpty())
        return false;

    arguments = QStringList{QDir::toNativeSeparators(tmpFilePath)};
    logArguments = arguments;
    prepared = true;
    return true;
}
