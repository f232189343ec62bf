// A broker's streaming-client configuration: the unpacked bytes, packed again as the broker packs
// them (bzip2, Base64), go through the streaming viewer's preparation; the raw bytes go in as the
// broker's text too. The log copy must never show a value of a secret name.

#include "fuzzsupport.h"
#include "remoteviewervendrix.h"
#include "secretname.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <bzlib.h>

#include <memory>

namespace {

QByteArray bzip2(const QByteArray &data)
{
    QByteArray packed(data.size() + data.size() / 100 + 700, '\0');
    unsigned int length = unsigned(packed.size());
    if (BZ2_bzBuffToBuffCompress(packed.data(), &length, const_cast<char *>(data.constData()),
                                 unsigned(data.size()), 1, 0, 0)
        != BZ_OK)
        return QByteArray();
    packed.truncate(int(length));
    return packed;
}

// Every value of a secret name in the copy is the mask, at any depth.
bool isMasked(const QJsonValue &value)
{
    if (value.isObject()) {
        const QJsonObject object = value.toObject();
        for (auto it = object.begin(); it != object.end(); ++it) {
            if (isSecretName(it.key()) ? it.value() != QJsonValue(QStringLiteral("*****"))
                                       : !isMasked(it.value()))
                return false;
        }
    } else if (value.isArray()) {
        for (const QJsonValue &item : value.toArray()) {
            if (!isMasked(item))
                return false;
        }
    }
    return true;
}

void prepare(const QString &configFile, bool unpacks)
{
    SelvarineRestApi_4_0_0_connectionInfo info;
    info.transportParams.configFile = configFile;
    std::unique_ptr<RemoteViewerVendrix> viewer(
        RemoteViewer::createVendrix(info, QStringLiteral("7.0")));
    const bool prepared = viewer->prepare();
    // no file can be written here, so nothing is ever prepared
    FUZZ_CHECK(!prepared && viewer->arguments.isEmpty());
    if (!unpacks)
        return;
    FUZZ_CHECK(!viewer->fileData.isEmpty());
    const QJsonDocument copy = QJsonDocument::fromJson(viewer->logFileData);
    if (!copy.isNull()) {
        FUZZ_CHECK(copy.isObject() && isMasked(copy.object()));
        FUZZ_CHECK(QJsonDocument::fromJson(viewer->fileData).object().contains("log_path"));
    } else {
        // what is not JSON reaches the client as it came, and the log only its size
        FUZZ_CHECK(viewer->logFileData
                   == "<not JSON, " + QByteArray::number(viewer->fileData.size()) + " bytes>");
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    Fuzz::startApplication();
    // the temporary file is the last step; a folder that is not there keeps the disk clean
    static const bool noFolder = qputenv("TMPDIR", "/nonexistent/slvn-fuzz");
    Q_UNUSED(noFolder);
    const QByteArray input = Fuzz::bytes(data, size);
    const QByteArray packed = bzip2(input);
    prepare(QString::fromLatin1(packed.toBase64()), !input.isEmpty());
    prepare(QString::fromLatin1(input), false);
    return 0;
}
