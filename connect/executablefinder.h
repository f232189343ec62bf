#ifndef EXECUTABLEFINDER_H
#define EXECUTABLEFINDER_H

#include <QMetaType>
#include <QObject>
#include <QString>
#include <QStringList>

#include <memory>

class ExecutableFinderPrivate;

// Finds one program on disk by its file name and, when asked, runs it once to read its version.
// The connection flow runs one finder per candidate viewer on a worker thread and learns the
// result through finished(); the about dialog and the technical information call search()
// directly and use the returned record.
class ExecutableFinder : public QObject
{
    Q_OBJECT

public:
    struct Params
    {
        QString name;
        // searched only when neither the application's folder nor PATH has the program
        QStringList paths;
        // carried for the callers; the search runs the version query whenever
        // versionArguments is not empty
        bool queryVersion = false;
        QStringList versionArguments;
    };

    struct Info
    {
        // the thread was asked to stop after the lookup: path found, version not asked
        bool canceled = false;
        QString name;
        // empty when the program was found nowhere
        QString path;
        // first line of the version output; empty when not asked, silent or not answered in time
        QString version;
        // the words of the later lines, where a program announces what it takes beyond what
        // its version says
        QStringList announcements;
    };

    // How long a version query may take before its program is killed.
    static constexpr int VersionTimeoutMs = 8000;

    explicit ExecutableFinder(const Params &params, QObject *parent = nullptr);
    explicit ExecutableFinder(const QString &name, QObject *parent = nullptr);
    ~ExecutableFinder() override;

    // The folder where a package of the own viewer installs it, searched last.
    static QString viewerFolder();

    Info getInfo() const;
    bool isCanceled() const;

    // The first line of the program's standard output (cut at a NUL byte, a trailing CR kept);
    // empty when it does not start or does not end within VersionTimeoutMs. `announcements`,
    // when given, receives the words of the lines after it.
    static QString getCliExecutableVersion(const QString &program, const QStringList &arguments,
                                           QStringList *announcements = nullptr);

public slots:
    // Emits finished() exactly once and returns the same record.
    ExecutableFinder::Info search();

signals:
    void finished(ExecutableFinder::Info info);

private:
    friend class ExecutableFinderPrivate;
    const std::unique_ptr<ExecutableFinderPrivate> d;
};

Q_DECLARE_METATYPE(ExecutableFinder::Info)

#endif // EXECUTABLEFINDER_H
