#ifndef SIGNALPASSING_H
#define SIGNALPASSING_H

#include <QObject>
#include <QString>

#include <memory>
#include <vector>

class QProcess;
class SignalPassingPrivate;

// The signals from outside that would end this program (passedSignals()), caught for as long as
// the object lives and passed on to the program that this one started and ends with, so that a
// `kill` of this program ends that program too. A signal that comes while that program does not
// run (before its start, after its end) is left to the owner. One object per process; the
// signals' defaults come back when it goes.
class SignalPassing : public QObject
{
    Q_OBJECT

public:
    explicit SignalPassing(QObject *parent = nullptr);
    ~SignalPassing() override;

    // Starts catching; false with errorString() when the signals cannot be watched.
    bool start();
    QString errorString() const;

    // The program that gets the signals from now on; it is not owned.
    void passTo(QProcess *program);
    // The last signal passed on to the program; 0 when none was.
    int lastPassed() const;

    // Every signal that may be sent from outside and whose default is to end a program
    // (signal(7)), the real-time ones among them.
    static std::vector<int> passedSignals();
    // Their defaults back, in a child between fork and exec, where the handlers of this program
    // would catch a signal meant to end the child; safe there (no allocation, no lock).
    static void restoreDefaults();
    // "15 (Terminated)"
    static QString signalText(int number);

signals:
    // A signal that came while the program did not run; nothing was passed on.
    void received(int number);

private:
    const std::unique_ptr<SignalPassingPrivate> d;
};

#endif // SIGNALPASSING_H
