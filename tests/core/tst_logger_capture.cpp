#include "tst_logger_capture.h"

#include <QFile>

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

FdCapture::FdCapture(int fd, const QString &fileName)
    : m_fd(fd)
    , m_saved(-1)
    , m_fileName(fileName)
{
    fflush(stdout);
    fflush(stderr);
    const int target = ::open(QFile::encodeName(fileName).constData(),
                              O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (target < 0)
        return;
    m_saved = ::dup(fd);
    ::dup2(target, fd);
    ::close(target);
}

FdCapture::~FdCapture()
{
    finish();
}

QByteArray FdCapture::finish()
{
    if (m_saved >= 0) {
        fflush(stdout);
        fflush(stderr);
        ::dup2(m_saved, m_fd);
        ::close(m_saved);
        m_saved = -1;
    }
    QFile file(m_fileName);
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    return file.readAll();
}
