#include "tst_logger_faults.h"

#include <QFile>

#include <atomic>
#include <errno.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

constexpr int MaxSteps = 16;

std::atomic<bool> active{false};
dev_t targetDevice = 0;
ino_t targetInode = 0;
int steps[MaxSteps];
int stepCount = 0;
std::atomic<int> nextStep{0};
std::atomic<int> calls{0};

bool isTarget(int fd)
{
    struct stat info;
    return fstat(fd, &info) == 0 && info.st_dev == targetDevice && info.st_ino == targetInode;
}

} // namespace

void planWriteFaults(const QString &fileName, const QVector<int> &plan)
{
    clearWriteFaults();
    struct stat info;
    if (stat(QFile::encodeName(fileName).constData(), &info) != 0)
        return;
    targetDevice = info.st_dev;
    targetInode = info.st_ino;
    stepCount = qMin(plan.size(), MaxSteps);
    for (int i = 0; i < stepCount; ++i)
        steps[i] = plan.at(i);
    nextStep = 0;
    calls = 0;
    active = true;
}

void clearWriteFaults()
{
    active = false;
}

int faultedFileWrites()
{
    return calls;
}

// Takes the place of the C library's write for the whole test process; everything but the
// planned file passes straight to the kernel.
extern "C" ssize_t write(int fd, const void *data, size_t size)
{
    if (active && isTarget(fd)) {
        ++calls;
        const int step = nextStep++;
        if (step < stepCount) {
            if (steps[step] < 0) {
                errno = -steps[step];
                return -1;
            }
            size = qMin(size, static_cast<size_t>(steps[step]));
        }
    }
    return syscall(SYS_write, fd, data, size);
}
