#ifndef TST_LOGGER_CAPTURE_H
#define TST_LOGGER_CAPTURE_H

#include <QByteArray>
#include <QString>

// Sends everything written to a file descriptor (standard output or error) into a file until
// finish() puts the descriptor back and returns what arrived.
class FdCapture
{
public:
    FdCapture(int fd, const QString &fileName);
    ~FdCapture();

    QByteArray finish();

private:
    int m_fd;
    int m_saved;
    QString m_fileName;
};

#endif // TST_LOGGER_CAPTURE_H
