#ifndef TST_LOGGER_FAULTS_H
#define TST_LOGGER_FAULTS_H

#include <QString>
#include <QVector>

// Makes write(2) misbehave on one file, whichever descriptor reaches it. Each planned step is
// used by one call: a negative value fails the call with that errno (-EINTR, -EIO), a positive
// value lets the call write at most that many bytes. Calls after the plan behave normally.
void planWriteFaults(const QString &fileName, const QVector<int> &plan);
void clearWriteFaults();
// How many calls reached the file since the plan was made.
int faultedFileWrites();

#endif // TST_LOGGER_FAULTS_H
