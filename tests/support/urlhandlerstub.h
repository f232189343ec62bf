#ifndef URLHANDLERSTUB_H
#define URLHANDLERSTUB_H

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

// A recording stand-in for the desktop's URL handler: an "xdg-open" script first on PATH that
// appends each argument it gets, one per line, to a record file. BROWSER and DEFAULT_BROWSER
// are unset while it lives, so Qt's desktop services on the X11 platform hand every URL,
// "mailto:" included, to it (run such tests under Xvfb). PATH and the two variables are
// restored afterwards.
//
//   UrlHandlerStub handler;
//   QVERIFY2(handler.isValid(), qPrintable(handler.errorString()));
//   QDesktopServices::openUrl(QUrl("https://help.example/"));
//   QTRY_COMPARE(handler.urls(), QStringList({"https://help.example/"}));
class UrlHandlerStub
{
public:
    UrlHandlerStub();
    ~UrlHandlerStub();

    bool isValid() const;
    QString errorString() const;
    // What the handler received so far, in order.
    QStringList urls() const;
    void clear();

private:
    QTemporaryDir dir; // a path without spaces: Qt splits the handler's command line
    QString recordPath;
    QString error;
    QByteArray savedPath;
    bool hadBrowser = false;
    QByteArray savedBrowser;
    bool hadDefaultBrowser = false;
    QByteArray savedDefaultBrowser;

    Q_DISABLE_COPY(UrlHandlerStub)
};

#endif // URLHANDLERSTUB_H
