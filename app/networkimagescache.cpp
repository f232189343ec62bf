#include "networkimagescache.h"

#include "applicationsingleton.h"
#include "logs_cli.h"
#include "maskfileforlog.h"
#include "networkrequest.h"
#include "privatefiles.h"

#include <QBuffer>
#include <QCache>
#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QImage>
#include <QImageReader>
#include <QPointer>
#include <QSaveFile>
#include <QStandardPaths>

#include <sys/stat.h>

namespace {

// A tile shows a small picture, yet it comes from whatever address the broker names. 8 MiB holds
// any icon, and a photograph as JPEG even at MaxPictureSide a side; with MaxRunningDownloads at
// once, pictures never make the client hold more than 48 MiB.
const qint64 MaxPictureBytes = 8 * 1024 * 1024;

QString md5Hex(const QString &text)
{
    return QString::fromLatin1(
        QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Md5).toHex());
}

// Only raster formats: their decoding costs what the header declares, which is bounded below. A
// vector picture (SVG) costs whatever its drawing asks for, minutes from a file of a few hundred
// bytes however small the tile, and a format the tiles have no use for is no picture either.
bool isRasterPicture(const QByteArray &format)
{
    static const QList<QByteArray> formats = {"png", "jpeg", "jpg", "gif", "bmp", "ico", "webp"};
    return formats.contains(format.toLower());
}

// Tells from the header alone whether the picture may be decoded: the decoder would allocate
// whatever the file declares. A size the reader cannot tell is no bound either.
bool isDecodable(QImageReader &reader)
{
    reader.setDecideFormatFromContent(true);
    if (!isRasterPicture(reader.format()))
        return false;
    const QSize size = reader.size();
    return size.isValid() && size.width() <= NetworkImagesCache::MaxPictureSide
           && size.height() <= NetworkImagesCache::MaxPictureSide;
}

// Whether the decoder makes the smaller picture as it goes: libjpeg scales while it decodes, and
// Qt's PNG reader row by row unless the rows come interlaced. Any other decodes the whole first.
bool scalesWhileDecoding(const QByteArray &format, const QByteArray &start)
{
    if (format == "jpeg")
        return true;
    // the interlace method is the last byte of the header chunk, which follows the signature
    const int interlace = 28;
    return format == "png" && start.size() > interlace && start.at(interlace) == 0;
}

// Decoded to the size shown, aspect kept: a tile keeps a few KiB, not the file's full size.
QImage readPicture(QIODevice *device, const QSize &shown)
{
    const QByteArray start = device->peek(64);
    QImageReader reader(device);
    if (!isDecodable(reader))
        return QImage();
    const QSize size = reader.size();
    if (size.width() <= shown.width() && size.height() <= shown.height())
        return reader.read();
    const QSize target = size.scaled(shown, Qt::KeepAspectRatio).expandedTo(QSize(1, 1));
    if (scalesWhileDecoding(reader.format(), start)) {
        reader.setScaledSize(target);
        return reader.read();
    }
    // Smooth scaling works on premultiplied pixels: converted in place, the whole picture is held
    // once, where the reader's own scaling would hold a converted copy beside it.
    QImage image = reader.read();
    image = std::move(image).convertToFormat(
        image.hasAlphaChannel() ? QImage::Format_ARGB32_Premultiplied : QImage::Format_RGB32);
    return image.scaled(target, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
}

// A download puts a new file in place, with an inode of its own; the time and size tell any
// other change, as far as the file system's clock can.
QByteArray fileStamp(const QString &path)
{
    struct stat status;
    if (::stat(QFile::encodeName(path).constData(), &status) != 0)
        return QByteArray();
    return QByteArray::number(quint64(status.st_dev)) + ':'
           + QByteArray::number(quint64(status.st_ino)) + ':'
           + QByteArray::number(qint64(status.st_size)) + ':'
           + QByteArray::number(qint64(status.st_mtim.tv_sec)) + '.'
           + QByteArray::number(qint64(status.st_mtim.tv_nsec));
}

// A gateway may answer 200 with its own error page; kept as a file, it would be the
// workplace's picture for good. The header decides, as for getPixmap(): a full decode here would
// cost a large picture's memory and time once more for every download.
bool isPicture(const QByteArray &data)
{
    QBuffer buffer;
    buffer.setData(data);
    if (!buffer.open(QIODevice::ReadOnly))
        return false;
    QImageReader reader(&buffer);
    return isDecodable(reader);
}

// The folder of the cache that is the client's own: the organisation's folder in the user's cache
// folder, which holds the application's.
QString ownCacheFolder()
{
    const QString location = QStandardPaths::writableLocation(QStandardPaths::CacheLocation);
    return QCoreApplication::organizationName().isEmpty() ? location
                                                          : QFileInfo(location).absolutePath();
}

// The file appears only once it is complete: a file that exists counts as cached for good, so a
// client killed during the write or a full disk must leave no half picture behind. Which broker
// pictures a user has seen is the user's own business: folders and files are private.
bool store(const QString &file, const QByteArray &data, const QString &ownFolder)
{
    if (!PrivateFiles::makeFolder(QFileInfo(file).absolutePath(), ownFolder))
        return false;
    QSaveFile out(file);
    if (!out.open(QIODevice::WriteOnly))
        return false;
    // A new file would get the umask's rights when it takes the picture's name.
    if (!out.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner)) {
        out.cancelWriting();
        return false;
    }
    if (out.write(data) != data.size()) {
        out.cancelWriting();
        return false;
    }
    return out.commit();
}

} // namespace

class NetworkImagesCachePrivate
{
public:
    // From request() until requestFinished; a download waits until a connection is free.
    struct Download
    {
        QPointer<NetworkRequest> request;
        NetworkRequest::Params params;
        quint64 serial = 0;
        bool started = false;
    };

    // A picture stands for the file as it was when decoded: one that changes is decoded anew.
    struct Picture
    {
        QSize shown;
        QByteArray stamp;
        QPixmap pixmap;
    };
    // Some hundreds of tiles' pictures, even on a screen of twice the density.
    static constexpr int MaxKeptPictureBytes = 16 * 1024 * 1024;

    explicit NetworkImagesCachePrivate(NetworkImagesCache *q)
        : q(q)
        , ownFolder(ownCacheFolder())
        , folder(QStandardPaths::writableLocation(QStandardPaths::CacheLocation)
                 + QStringLiteral("/srvimg/"))
    {
        narrowKept();
    }

    // An older client kept its pictures readable to others.
    void narrowKept() const;

    void onRequestFinished(NetworkRequest *request, const QUrl &url, const QString &file);
    bool isCurrent(const QString &file, quint64 serial) const;
    void finish(const QString &file, const QUrl &url, bool ok);
    void startWaiting();

    NetworkImagesCache *const q;
    const QString ownFolder;
    const QString folder;
    QHash<QString, Download> downloads;
    // Decoded once for all the tiles that show them; a file that does not decode is kept too, as
    // it would fail again just as slowly. The cost is the pixmap's bytes.
    QCache<QString, Picture> pictures{MaxKeptPictureBytes};
    // the files of the downloads not started yet, the newest last: the tiles that came into
    // view last are the ones the user looks at
    QStringList waiting;
    int running = 0;
    quint64 lastSerial = 0;
};

void NetworkImagesCachePrivate::narrowKept() const
{
    if (!QFileInfo(folder).isDir())
        return;
    PrivateFiles::makeFolder(folder, ownFolder);
    QDirIterator kept(folder,
                      QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoSymLinks
                          | QDir::NoDotAndDotDot,
                      QDirIterator::Subdirectories);
    while (kept.hasNext())
        PrivateFiles::narrow(kept.next());
}

void NetworkImagesCachePrivate::onRequestFinished(NetworkRequest *request, const QUrl &url,
                                                  const QString &file)
{
    // a picture's address may be signed, its headers may name others: masked as every dump
    LOG_DEBUG("%s\n",
              qUtf8Printable(maskJsonForLog(request->dumpReply(NetworkRequest::NoReplyBody))));
    bool ok = false;
    const QNetworkReply *reply = request->reply();
    if (reply && request->hasReplyData() && reply->error() == QNetworkReply::NoError
        && reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() == 200) {
        const QByteArray data = request->replyData();
        if (!isPicture(data))
            LOG_DEBUG("Not a picture of at most %d pixels a side: %s\n",
                      NetworkImagesCache::MaxPictureSide, qUtf8Printable(file));
        else
            ok = store(file, data, ownFolder);
    }
    request->deleteLater();
    finish(file, url, ok);
}

// A file asked for again after its download ended is a new download: the handlers of the old
// one must not end it.
bool NetworkImagesCachePrivate::isCurrent(const QString &file, quint64 serial) const
{
    const auto it = downloads.constFind(file);
    return it != downloads.constEnd() && it->serial == serial;
}

void NetworkImagesCachePrivate::finish(const QString &file, const QUrl &url, bool ok)
{
    const auto it = downloads.find(file);
    if (it == downloads.end())
        return;
    if (it->started)
        --running;
    else
        waiting.removeAll(file);
    downloads.erase(it);
    emit q->requestFinished(ok, url, file);
    startWaiting();
}

void NetworkImagesCachePrivate::startWaiting()
{
    while (running < NetworkImagesCache::MaxRunningDownloads && !waiting.isEmpty()) {
        const QString file = waiting.takeLast();
        Download &download = downloads[file];
        download.started = true;
        ++running;
        const QPointer<NetworkRequest> request = download.request;
        const NetworkRequest::Params params = download.params;
        if (!request || !request->request(params)) {
            if (request)
                request->deleteLater();
            finish(file, params.url, false);
            continue;
        }
        LOG_DEBUG("%s\n", qUtf8Printable(maskJsonForLog(request->dumpRequest())));
    }
}

NetworkImagesCache::NetworkImagesCache()
    : d(new NetworkImagesCachePrivate(this))
{
}

NetworkImagesCache::~NetworkImagesCache()
{
    // the process is going away: nobody waits for these any more
    const auto downloads = d->downloads;
    d->downloads.clear();
    d->waiting.clear();
    for (const auto &download : downloads)
        delete download.request.data();
}

NetworkImagesCache *NetworkImagesCache::getInstance()
{
    return ApplicationSingleton<NetworkImagesCache>::instance();
}

QString NetworkImagesCache::urlToFile(const QUrl &url) const
{
    if (!isUrlValid(url))
        return QString();
    return d->folder + md5Hex(url.host().toLower()) + QLatin1Char('/')
           + md5Hex(url.toString().toLower());
}

bool NetworkImagesCache::isUrlValid(const QUrl &url)
{
    return !url.host().isEmpty() && !url.path().isEmpty();
}

int NetworkImagesCache::getFileStatus(const QString &file) const
{
    if (file.isEmpty())
        return NotCached;
    if (d->downloads.contains(file))
        return Loading;
    return QFileInfo::exists(file) ? Cached : NotCached;
}

int NetworkImagesCache::getUrlStatus(const QUrl &url) const
{
    if (!isUrlValid(url))
        return NotCached;
    return getFileStatus(urlToFile(QUrl(url.toString())));
}

QPixmap NetworkImagesCache::getPixmap(const QUrl &url, const QSize &shown) const
{
    if (!isUrlValid(url) || shown.isEmpty())
        return QPixmap();
    const QString path = urlToFile(url);
    if (getUrlStatus(url) != Cached) {
        d->pictures.remove(path);
        return QPixmap();
    }
    const QByteArray stamp = fileStamp(path);
    if (const NetworkImagesCachePrivate::Picture *kept = d->pictures.object(path))
        if (kept->shown == shown && kept->stamp == stamp)
            return kept->pixmap;
    // a file kept by an earlier version was never measured
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QPixmap();
    const QPixmap pixmap = QPixmap::fromImage(readPicture(&file, shown));
    const qint64 bytes = qint64(pixmap.width()) * pixmap.height() * qMax(pixmap.depth(), 8) / 8;
    // the cache owns the entry from here on, and drops it at once when it is too large to keep
    d->pictures.insert(path, new NetworkImagesCachePrivate::Picture{shown, stamp, pixmap},
                       int(qBound<qint64>(1, bytes, INT_MAX)));
    return pixmap;
}

int NetworkImagesCache::request(const QUrl &url, const QString &token)
{
    if (!isUrlValid(url))
        return NotCached;
    const QString file = urlToFile(url);
    const int status = getUrlStatus(url);
    if (status != NotCached)
        return status;

    auto *request = new NetworkRequest;
    NetworkImagesCachePrivate::Download download;
    download.request = request;
    download.serial = ++d->lastSerial;
    download.params.operation = NetworkRequest::GET;
    download.params.url = url;
    download.params.replyMaximumSize = MaxPictureBytes;
    if (!token.isEmpty())
        download.params.rawHeaders.insert("X-Auth-Token", token.toLatin1());
    const quint64 serial = download.serial;
    const QPointer<NetworkRequest> guard(request);
    connect(request, &NetworkRequest::finished, this, [this, guard, url, file, serial] {
        if (!d->isCurrent(file, serial))
            return;
        if (guard)
            d->onRequestFinished(guard, url, file);
        else
            d->finish(file, url, false);
    });
    // a request deleted by anyone before its end still ends its download once
    connect(request, &QObject::destroyed, this, [this, url, file, serial] {
        if (d->isCurrent(file, serial))
            d->finish(file, url, false);
    });
    d->downloads.insert(file, download);
    d->waiting.append(file);
    d->startWaiting();
    return NotCached;
}
