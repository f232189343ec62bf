#ifndef RECEIVEDFILE_H
#define RECEIVEDFILE_H

#include <QByteArray>
#include <QString>

// A file that the client hands the own viewer by naming it on the command line: a connection
// file, or the parameter file that holds the connection URL. It lies in the shared temporary
// folder, where another user of the machine may have put a file or a link under a name that
// this user is then given; only a regular file of this user's that no one else may change is read.
class ReceivedFile
{
public:
    // At most `limit` bytes of the file at `path` into `content`; false with `error` when the
    // path is a symbolic link or no regular file, belongs to another user, lets group or others
    // write it, is a parameter file that grants them any right, or cannot be read.
    static bool read(const QString &path, qint64 limit, QByteArray *content, QString *error);
    // Whether `content` is a parameter file's: one line that is a URL.
    static bool isParameterFile(const QByteArray &content);
    // Removes the file at `path` when it is a parameter file that read() takes: one that its
    // program will not read now, and whose URL nothing else removes. Anything else stays.
    static void discardParameterFile(const QString &path);
};

#endif // RECEIVEDFILE_H
