#ifndef NETWORKIMAGESCACHE_H
#define NETWORKIMAGESCACHE_H

#include <QObject>
#include <QPixmap>
#include <QSize>
#include <QString>
#include <QUrl>

#include <memory>

template <typename T> class ApplicationSingleton;
class NetworkImagesCachePrivate;

// The workplace pictures of the brokers, downloaded once and kept as files in the user's cache
// folder for good. One object per process; every tile asks it for its picture.
class NetworkImagesCache : public QObject
{
    Q_OBJECT

public:
    enum Status { NotCached = 0, Loading = 1, Cached = 2 };
    Q_ENUM(Status)

    // Each download has its own connection to the broker: a page full of tiles must not open
    // one per tile at once.
    static constexpr int MaxRunningDownloads = 6;
    // No tile shows a picture larger than this a side; the broker's file says how large it
    // decodes, and a small file may ask for gigabytes.
    static constexpr int MaxPictureSide = 4096;

    static NetworkImagesCache *getInstance();

    QString urlToFile(const QUrl &url) const;
    static bool isUrlValid(const QUrl &url);
    int getFileStatus(const QString &file) const;
    int getUrlStatus(const QUrl &url) const;
    // The picture fitted into shown (aspect kept, never enlarged), decoded once per file: every
    // tile of a page may show the same one.
    QPixmap getPixmap(const QUrl &url, const QSize &shown) const;
    // The status found before the call; a download is started only for NotCached.
    int request(const QUrl &url, const QString &token);

signals:
    // Once for every download that request() started, whatever became of it.
    void requestFinished(bool ok, QUrl url, QString file);

private:
    NetworkImagesCache();
    ~NetworkImagesCache() override;

    Q_DISABLE_COPY(NetworkImagesCache)
    friend class ApplicationSingleton<NetworkImagesCache>;
    friend class NetworkImagesCachePrivate;
    const std::unique_ptr<NetworkImagesCachePrivate> d;
};

#endif // NETWORKIMAGESCACHE_H
