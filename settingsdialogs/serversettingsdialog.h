#ifndef SERVERSETTINGSDIALOG_H
#define SERVERSETTINGSDIALOG_H

#include "dialog.h"

#include <memory>

class Server;
class ServerSettingsDialogPrivate;

// The settings of one broker server. The dialog edits a runtime copy of the server and probes
// the broker with it; while the copy keeps the server's address, whatever the copy learns (the
// broker's version, authenticators and client policy) goes into the live server at once, so it
// is kept even when the user cancels. What the user types reaches the live server only on OK.
class ServerSettingsDialog : public Dialog
{
    Q_OBJECT

public:
    // `server` may be null: the fields stay empty and nothing is asked of any broker.
    explicit ServerSettingsDialog(Server *server, QWidget *parent = nullptr);
    ~ServerSettingsDialog() override;

    void setServer(Server *server);
    void fromServer();
    void toServer();

    bool eventFilter(QObject *watched, QEvent *event) override;

public slots:
    void done(int result) override;
    void retranslate() override;
    void updateStyle() override;
    void updateAuths();
    void updateServerSettings();
    void onDeleteClicked();
    void onTaskGetServerInfoTimerTimeout();
    void onTaskGetServerInfoFinished();

private:
    friend class ServerSettingsDialogPrivate;
    const std::unique_ptr<ServerSettingsDialogPrivate> d;
};

#endif // SERVERSETTINGSDIALOG_H
