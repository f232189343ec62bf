/*
 * Fills a private folder with version data, masked environment variables, found programs and
 * copies of log files, then packs that folder into one zip archive. The steps share no state but
 * the folder on disk: createTechInfoFolder must come first, collectTechInfo writes into its
 * result, and compressFolder takes in whatever lies there by then. The last two run in the task's
 * worker thread and poll its interruption flag between pieces of work, so a cancel takes effect at
 * the next check. Files written here, the archive included, are opened through one helper that
 * limits them to the user's own access.
 */
#include "techinfoarchive.h"

#include "executablefinder.h"
#include "maskfileforlog.h"
#include "settings.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcessEnvironment>
#include <QSysInfo>
#include <QThread>
#include <QUuid>
#include <QVector>

#include <quazip/quazip.h>
#include <quazip/quazipfile.h>
#include <quazip/quazipnewinfo.h>
#include <yaml-cpp/yaml.h>
#include <zmq.h>

#include <algorithm>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const int chunkSize = 4096;
const char maskedValue[] = "*****";

// The first two fields say what to look for, the other two are filled in by findApplications. An
// empty path stands for a program that was not found or not reached, and applicationList leaves it
// out.
struct ApplicationProbe
{
    QString name;
    QStringList versionArguments;
    QString path;
    QString version;
};

// Reads the flag of whichever thread calls it, so the functions that poll it stop only if the
// request was made to the thread they run in. TaskTechInfo makes it to its worker thread when the
// user rejects the progress dialog.
bool interrupted()
{
    return QThread::currentThread()->isInterruptionRequested();
}

std::string utf8(const QString &text)
{
    return text.toUtf8().toStdString();
}

QString versionText(int major, int minor, int patch)
{
    return QStringLiteral("%1.%2.%3").arg(major).arg(minor).arg(patch);
}

// Opens a new file for writing with the user's permissions only; an existing file or a link in
// its place makes it fail, so nothing is written where someone else pointed.
int createPrivateFile(const QString &path, bool truncate)
{
    // With truncate an existing regular file is emptied and reused; without it O_EXCL makes
    // anything already at the path an error. O_NOFOLLOW refuses a link in the last part of the
    // path in both cases.
    const int flags = O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | (truncate ? O_TRUNC : O_EXCL);
    const int fd = ::open(QFile::encodeName(path).constData(), flags, S_IRUSR | S_IWUSR);
    // The mode given to open counts only for a file it creates, and the umask may reduce it. A
    // reused file keeps its old mode, so the mode is set again on the descriptor before any byte
    // is written.
    if (fd >= 0 && ::fchmod(fd, S_IRUSR | S_IWUSR) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Returns true only when all bytes are handed over; a size of 0 succeeds without a write. One
// write may take fewer bytes than asked, so the loop goes on from where it stopped.
bool writeAll(int fd, const char *data, qint64 size)
{
    while (size > 0) {
        const ssize_t written = ::write(fd, data, size_t(size));
        if (written < 0 && errno == EINTR)
            continue;
        // A result of 0 counts as failure too, otherwise the loop could repeat without getting
        // further.
        if (written <= 0)
            return false;
        data += written;
        size -= written;
    }
    return true;
}

// The target must not exist yet, since it is opened without truncate.
bool copyPrivateFile(const QString &from, const QString &to)
{
    QFile source(from);
    if (!source.open(QIODevice::ReadOnly))
        return false;
    const int fd = createPrivateFile(to, false);
    if (fd < 0)
        return false;
    char buffer[chunkSize];
    bool ok = true;
    while (ok) {
        const qint64 n = source.read(buffer, chunkSize);
        if (n == 0)
            break;
        // A read error gives a negative count, which ends the loop with ok false; the end of the
        // source, 0, has already left it with ok still true.
        ok = n > 0 && writeAll(fd, buffer, n);
    }
    // close stands first so that it runs even after a failed copy; the other way round, a false ok
    // would skip it and leak the descriptor. Its result counts because some write errors show only
    // there.
    ok = ::close(fd) == 0 && ok;
    return ok;
}

// mkdir fails on anything that already exists, a link included, so success means that this call
// made the folder. The chmod restores owner rights the umask may have taken away.
bool makePrivateDir(const QString &path)
{
    return ::mkdir(QFile::encodeName(path).constData(), S_IRWXU) == 0
           && ::chmod(QFile::encodeName(path).constData(), S_IRWXU) == 0;
}

YAML::Node applicationInfo(const TechInfoCollectParams &p)
{
    int major = 0;
    int minor = 0;
    int patch = 0;
    // Asks the library loaded at run time, while the ZMQ_VERSION macros below hold the version of
    // the headers built against. The two Qt entries differ in the same way, so a mismatch on the
    // user's machine shows up.
    zmq_version(&major, &minor, &patch);
    YAML::Node node;
    node["TechInfoID"] = utf8(QUuid::createUuid().toString(QUuid::WithoutBraces));
    node["ApplicationName"] = utf8(QCoreApplication::applicationName());
    node["ApplicationVersion"] = utf8(QCoreApplication::applicationVersion());
    node["OSVersion"] = utf8(QSysInfo::prettyProductName());
    node["QtVersion compiled"] = std::string(QT_VERSION_STR);
    node["QtVersion"] = std::string(qVersion());
    node["ZeroMQ compiled"] =
        utf8(versionText(ZMQ_VERSION_MAJOR, ZMQ_VERSION_MINOR, ZMQ_VERSION_PATCH));
    node["ZeroMQ"] = utf8(versionText(major, minor, patch));
    node["DateTime"] = utf8(techInfoDateTime(p.startTime, p.utcOffset));
    return node;
}

// Values pass through maskEnvironmentValue before they enter the node, because the result is
// written out as plain text; the names are kept as they are.
YAML::Node environmentList()
{
    const QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    YAML::Node node;
    for (const QString &name : environment.keys())
        node[utf8(name)] = utf8(maskEnvironmentValue(name, environment.value(name)));
    return node;
}

QList<ApplicationProbe> findApplications()
{
    QList<ApplicationProbe> probes = {
        {QStringLiteral("xfreerdp"), {QStringLiteral("/version")}, {}, {}},
        {QStringLiteral("Selvarine Viewer"), {QStringLiteral("--version")}, {}, {}},
        {QStringLiteral("vdi-proxy"), {QStringLiteral("--version")}, {}, {}},
        // its version option would start a session: only looked for
        {QStringLiteral("vendrix-client"), {}, {}, {}},
    };
    for (ApplicationProbe &probe : probes) {
        // A cut search returns its list with the remaining paths empty, which looks like programs
        // not found. The caller therefore has to check for interruption before it uses the list.
        if (interrupted())
            break;
        ExecutableFinder finder({probe.name, {}, true, probe.versionArguments});
        const ExecutableFinder::Info info = finder.search();
        probe.path = info.path;
        probe.version = info.version;
    }
    return probes;
}

YAML::Node applicationList(const QList<ApplicationProbe> &probes)
{
    YAML::Node node;
    for (const ApplicationProbe &probe : probes) {
        if (probe.path.isEmpty())
            continue;
        YAML::Node entry;
        entry["path"] = utf8(probe.path);
        entry["version"] = utf8(probe.version);
        node[utf8(probe.name)] = entry;
    }
    return node;
}

} // namespace

QString techInfoDateTime(const QDateTime &startTime, int utcOffset)
{
    // The offset is in seconds and its sign is written separately, so the division works on the
    // absolute value: -12600 gives 210 minutes, then 3 and 30, and the text ends in "-0330".
    const int minutes = qAbs(utcOffset) / 60;
    // The first arg call fills %1 and %2 together; each later one fills the lowest marker left, so
    // hours must come before minutes.
    return QStringLiteral("%1 %2%3%4")
        .arg(startTime.toString(QStringLiteral("yyyy.MM.dd hh.mm.ss.zzz")),
             utcOffset >= 0 ? QStringLiteral("+") : QStringLiteral("-"))
        .arg(minutes / 60, 2, 10, QLatin1Char('0'))
        .arg(minutes % 60, 2, 10, QLatin1Char('0'));
}

namespace {

// Characters that end a piece of a workplace link: its host, or a piece of its path.
bool endsLinkPiece(QChar c)
{
    return c == QLatin1Char('/') || c == QLatin1Char('?') || c == QLatin1Char('#') || c.isSpace();
}

// Where a workplace link ("daas://" or "daass://", in any case) begins whose "://" is at `end`,
// or -1.
int workplaceLinkAt(const QString &value, int end)
{
    for (const QLatin1String scheme : {QLatin1String("daass"), QLatin1String("daas")}) {
        // The length check keeps the start from going negative when "://" lies near the beginning
        // of the value. Only the characters directly before "://" are compared, so a link is also
        // found in the middle of other text.
        if (end >= scheme.size()
            && value.midRef(end - scheme.size(), scheme.size()).compare(scheme, Qt::CaseInsensitive)
                   == 0)
            return end - scheme.size();
    }
    return -1;
}

// A workplace link carries the ticket and the scrambler that open the workplace: its last two
// path pieces (before one final "/"). The host and the broker's site path stay for support.
QString maskWorkplaceLinks(const QString &value)
{
    QString masked;
    // Everything before this index has already been put into masked. It moves only when a link is
    // finished, so the text between links is copied with the next link or after the loop.
    int done = 0;
    for (int end = value.indexOf(QLatin1String("://")); end >= 0;
         end = value.indexOf(QLatin1String("://"), std::max(end + 3, done))) {
        const int start = workplaceLinkAt(value, end);
        // For another scheme start is -1, which is below done. Its text is not lost: done stays,
        // and a later copy takes it along.
        if (start < done)
            continue;
        int i = end + 3;
        while (i < value.size() && !endsLinkPiece(value.at(i)))
            ++i;
        masked += value.midRef(done, i - done);
        QVector<QStringRef> pieces;
        // Each turn starts on a "/" and ends at the next one, or at "?", "#", white space or the
        // end of the value. A query therefore never counts as one of the last two pieces.
        while (i < value.size() && value.at(i) == QLatin1Char('/')) {
            int pieceEnd = i + 1;
            while (pieceEnd < value.size() && !endsLinkPiece(value.at(pieceEnd)))
                ++pieceEnd;
            pieces.append(value.midRef(i + 1, pieceEnd - i - 1));
            i = pieceEnd;
        }
        // the piece after a final "/" is empty
        int last = pieces.size() - 1;
        if (last > 0 && pieces.at(last).isEmpty())
            --last;
        for (int piece = 0; piece < pieces.size(); ++piece) {
            masked += QLatin1Char('/');
            // With a single piece last - 1 is -1, so that piece alone is masked. Empty pieces stay
            // empty, which keeps the slashes as they were.
            const bool secret = piece >= last - 1 && piece <= last && !pieces.at(piece).isEmpty();
            masked += secret ? QString::fromLatin1(maskedValue) : pieces.at(piece).toString();
        }
        done = i;
    }
    masked += value.midRef(done);
    return masked;
}

} // namespace

// The link masking works on the result of maskFileValueForLog, so a link still present in it loses
// its last two path pieces whatever the variable is called.
QString maskEnvironmentValue(const QString &name, const QString &value)
{
    return maskWorkplaceLinks(maskFileValueForLog(name, value));
}

// Gives the log and its numbered neighbours: "sbus.log" yields "sbus.log", "sbus.log.1",
// "sbus.log.2" and "sbus.log.3". They serve as name filters, so a missing one is simply not
// copied.
QStringList logFileNames(const QString &fileName)
{
    QStringList names = {fileName};
    for (int i = 1; i <= 3; ++i)
        names << QStringLiteral("%1.%2").arg(fileName).arg(i);
    return names;
}

// Replaces an existing file at the path. False may leave a partly written file behind.
bool writeTechInfoFile(const QByteArray &data, const QString &path)
{
    const int fd = createPrivateFile(path, true);
    if (fd < 0)
        return false;
    const bool written = writeAll(fd, data.constData(), data.size());
    return ::close(fd) == 0 && written;
}

bool writeTechInfoFile(const YAML::Node &node, const QString &path)
{
    YAML::Emitter emitter;
    emitter << node;
    return writeTechInfoFile(QByteArray(emitter.c_str()), path);
}

// Copies only the files directly in the source folder, all of them when there are no filters. An
// existing target folder is reused, which lets several calls gather logs in one place, but a file
// name already present there fails. The first failure or an interruption ends the copy and keeps
// what was copied before.
bool copyTechInfoDir(const QString &from, const QString &to, const QStringList &nameFilters)
{
    QDir source(from);
    if (!source.exists())
        return false;
    const QString target = QFileInfo(to).absoluteFilePath();
    if (!QFileInfo(target).isDir() && !makePrivateDir(target))
        return false;
    if (!nameFilters.isEmpty())
        source.setNameFilters(nameFilters);
    const QStringList names = source.entryList(QDir::Files | QDir::NoDotAndDotDot, QDir::NoSort);
    for (const QString &name : names) {
        if (interrupted())
            return false;
        if (!copyPrivateFile(from + QDir::separator() + name, target + QDir::separator() + name))
            return false;
    }
    return true;
}

namespace {

// The organisation folder is used only when it is this user's own and nobody else could have
// placed anything in it; then it is made the user's alone.
bool useOrganisationFolder(const QString &organisationPath)
{
    const QByteArray organisation = QFile::encodeName(organisationPath);
    // lstat looks at the entry itself, so a link to a folder is not taken for a folder and is
    // refused below.
    struct stat info = {};
    // Only a path that does not exist is created; other lstat errors refuse it. If something
    // appears there between the check and makePrivateDir, mkdir fails and the answer is still no.
    if (::lstat(organisation.constData(), &info) != 0)
        return errno == ENOENT && QDir().mkpath(QFileInfo(organisationPath).absolutePath())
               && makePrivateDir(organisationPath);
    // Mode 0755 passes and is tightened to 0700, while 0775 is refused, because members of the
    // group could already have put something inside.
    return S_ISDIR(info.st_mode) && info.st_uid == ::getuid()
           && (info.st_mode & (S_IWGRP | S_IWOTH)) == 0
           && ::chmod(organisation.constData(), S_IRWXU) == 0;
}

} // namespace

// Tries the wanted path first and falls back to a fresh parent folder when the organisation folder
// is refused or the task folder can't be made, for instance because it exists. A filled second
// member names that parent, which the caller must remove as well; an empty path means that neither
// way worked.
TechInfoFolder createTechInfoFolder(const QString &organisationPath, const QString &folderPath)
{
    // Without an organisation the folder lies in the shared temporary folder itself, which is
    // not ours to lock down; the task folder, made new and private, still is.
    if ((organisationPath.isEmpty() || useOrganisationFolder(organisationPath))
        && makePrivateDir(folderPath))
        return {folderPath, QString()};
    // mkdtemp makes it new, with a name nobody could have guessed, for the user alone
    QByteArray fresh = QFile::encodeName(
        (organisationPath.isEmpty() ? folderPath : organisationPath) + QStringLiteral("-XXXXXX"));
    // mkdtemp writes the final name over the six X characters in this buffer, so the path may be
    // decoded only afterwards.
    if (!::mkdtemp(fresh.data()))
        return {};
    const QString parent = QFile::decodeName(fresh);
    const QString path = parent + QLatin1Char('/') + QFileInfo(folderPath).fileName();
    if (!makePrivateDir(path)) {
        // The caller gets no path on this failure and could not clean up, so the new parent has to
        // go here.
        QDir(parent).removeRecursively();
        return {};
    }
    return {path, parent};
}

// Takes its parameters by value, since it runs in another thread than the task that made them.
// Results of the single writes and copies are not looked at: a missing log folder or an unwritable
// file costs only its own part, and the rest is still gathered.
void collectTechInfo(TechInfoCollectParams p)
{
    writeTechInfoFile(applicationInfo(p), p.folderPath + QStringLiteral("/ApplicationInfo.yml"));
    if (interrupted())
        return;
    writeTechInfoFile(environmentList(), p.folderPath + QStringLiteral("/EnvironmentList.yml"));
    if (interrupted())
        return;
    const QList<ApplicationProbe> probes = findApplications();
    if (interrupted())
        return;
    writeTechInfoFile(applicationList(probes),
                      p.folderPath + QStringLiteral("/ApplicationList.yml"));
    if (interrupted())
        return;

    const QString logs = p.folderPath + QStringLiteral("/logs");
    const QFileInfo clientLog(p.clientLogFile);
    // The first copy that finds its source creates the logs folder, and the later ones add to it.
    copyTechInfoDir(clientLog.absolutePath(), logs, logFileNames(clientLog.fileName()));
    if (interrupted())
        return;
    copyTechInfoDir(clientLog.absolutePath(), logs,
                    logFileNames(QStringLiteral("Selvarine Viewer.log")));
    if (interrupted())
        return;
    copyTechInfoDir(clientLog.absolutePath(), logs,
                    logFileNames(QStringLiteral("Selvarine Proxy.log")));
    if (interrupted())
        return;
    copyTechInfoDir(Settings::getSelvarineBUSLogsPath(), logs,
                    logFileNames(QStringLiteral("sbus.log")));
}

// Lists paths relative to the starting folder, each folder with a final "/" and ahead of its
// contents: "logs/" and then "logs/sbus.log". Empty folders thus get an entry too. False means
// interrupted, and the list is then incomplete.
bool listFolderRecursive(const QDir &dir, QStringList &list, const QString &prefix)
{
    const QStringList names =
        dir.entryList(QDir::Dirs | QDir::Files | QDir::NoDotAndDotDot, QDir::NoSort);
    for (const QString &name : names) {
        const QString path = QStringLiteral("%1/%2").arg(dir.absolutePath(), name);
        const QString relative = prefix.isEmpty() ? name : prefix + QLatin1Char('/') + name;
        const QFileInfo info(path);
        if (info.isDir()) {
            list << QStringLiteral("%1/").arg(relative);
            if (!listFolderRecursive(QDir(path), list, relative))
                return false;
        } else if (info.isFile()) {
            list << relative;
        }
        if (interrupted())
            return false;
    }
    return true;
}

namespace {

// One entry: a folder's is empty, a file's is copied in chunks so that a large log is never
// held whole in memory.
TechInfoArchiveOutcome addEntry(QuaZip &zip, const QString &entryName, const QString &fullPath)
{
    const QFileInfo info(fullPath);
    QuaZipFile entry(&zip);
    const QuaZipNewInfo newInfo(entryName, fullPath);
    if (info.isDir()) {
        if (!entry.open(QIODevice::WriteOnly, newInfo, nullptr, 0, Z_DEFLATED,
                        Z_DEFAULT_COMPRESSION))
            return TechInfoArchiveOutcome::Failed;
        entry.close();
        return entry.getZipError() == ZIP_OK ? TechInfoArchiveOutcome::Written
                                             : TechInfoArchiveOutcome::Failed;
    }
    // What is neither folder nor file by now, such as a file removed since the listing, gets no
    // entry and does not stop the archive.
    if (!info.isFile())
        return TechInfoArchiveOutcome::Written;
    // The source is opened before the entry, so an unreadable file fails without having begun an
    // entry in the zip.
    QFile source(fullPath);
    if (!source.open(QIODevice::ReadOnly))
        return TechInfoArchiveOutcome::Failed;
    if (!entry.open(QIODevice::WriteOnly, newInfo, nullptr, 0, Z_DEFLATED, Z_DEFAULT_COMPRESSION))
        return TechInfoArchiveOutcome::Failed;
    char buffer[chunkSize];
    while (!source.atEnd()) {
        const qint64 n = source.read(buffer, chunkSize);
        if (n < 0)
            return TechInfoArchiveOutcome::Failed;
        if (n > 0 && entry.write(buffer, n) != n)
            return TechInfoArchiveOutcome::Failed;
    }
    // Closing flushes the last compressed data, so the error code is conclusive only after it.
    entry.close();
    return entry.getZipError() == ZIP_OK ? TechInfoArchiveOutcome::Written
                                         : TechInfoArchiveOutcome::Failed;
}

TechInfoArchiveOutcome writeArchive(const QDir &folder, const QStringList &entries,
                                    const QString &zipFilePath, bool &created)
{
    // The archive holds what the private folder held: it is the user's alone from its first
    // byte, whatever the umask.
    const int fd = createPrivateFile(zipFilePath, true);
    if (fd < 0)
        return TechInfoArchiveOutcome::Failed;
    // Set as soon as the file is open, so that the caller removes it after any later failure but
    // leaves the path alone when it could not be opened.
    created = true;
    QFile file;
    // On success the QFile owns the descriptor and closes it; on failure it is still ours to
    // close.
    if (!file.open(fd, QIODevice::WriteOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return TechInfoArchiveOutcome::Failed;
    }
    QuaZip zip(&file);
    zip.setUtf8Enabled(true);
    if (!zip.open(QuaZip::mdCreate))
        return TechInfoArchiveOutcome::Failed;
    for (const QString &relative : entries) {
        // Entries lie under the folder's own name, so unpacking gives one folder instead of loose
        // files.
        QString entryName = folder.dirName() + QLatin1Char('/') + relative;
        const TechInfoArchiveOutcome outcome =
            addEntry(zip, entryName, folder.absoluteFilePath(relative));
        if (outcome != TechInfoArchiveOutcome::Written)
            return outcome;
        // Checked after each entry, the last one included, so a cancel during a large file waits
        // until that file is packed.
        if (interrupted()) {
            zip.close();
            return TechInfoArchiveOutcome::Cancelled;
        }
    }
    zip.close();
    // closing the zip closes the file too, and a write it flushed then may have failed
    return zip.getZipError() == ZIP_OK && file.error() == QFileDevice::NoError
               ? TechInfoArchiveOutcome::Written
               : TechInfoArchiveOutcome::Failed;
}

} // namespace

// Written is returned only for a complete archive. A cancelled one is left on disk here; the
// task's stepClear removes it when the task was cancelled.
TechInfoArchiveOutcome compressFolder(const QString &folderPath, const QString &zipFilePath)
{
    const QDir folder(folderPath);
    QStringList entries;
    if (!listFolderRecursive(folder, entries, QString()) || interrupted())
        return TechInfoArchiveOutcome::Cancelled;
    // An empty folder counts as a failure, found before anything is created at the archive path.
    if (entries.isEmpty())
        return TechInfoArchiveOutcome::Failed;
    bool created = false;
    const TechInfoArchiveOutcome outcome = writeArchive(folder, entries, zipFilePath, created);
    // Only what this call began is removed: the path may name someone's folder.
    if (outcome == TechInfoArchiveOutcome::Failed && created)
        QFile::remove(zipFilePath);
    return outcome;
}
