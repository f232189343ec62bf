#ifndef TASKSMARTCARDAUTH_H
#define TASKSMARTCARDAUTH_H

#include "serverauth.h"
#include "task.h"

#include <QString>

#include <memory>

class TaskSmartcardAuthPrivate;

// The smart-card part of a broker login: waits for a token, lets the user choose token and
// certificate and type the PIN, logs in to the token, and trades the certificate and a
// signature made on the card for the broker's Kerberos ticket. The caller then logs in to the
// broker with the user name and that ticket.
class TaskSmartcardAuth : public Task
{
    Q_OBJECT

public:
    struct Params
    {
        // the broker's full address, for window and message titles
        QString serverUrl;
        // the chosen authenticator; its PKINIT addresses name the two broker calls
        ServerAuth auth;
    };

    enum Step {
        CheckSmartcardPluggedIn = 0,
        GetCertificates = 1,
        RequestUserPin = 2,
        SendCertificate = 3,
        SendSignedData = 4,
        ShowNetworkRequestError = 5,
    };
    Q_ENUM(Step)

    enum Result {
        Cancelled = 101,
        AuthFailed = 102,
    };
    Q_ENUM(Result)

    explicit TaskSmartcardAuth(const Params &params);
    ~TaskSmartcardAuth() override;

    QList<int> getDefaultSteps() const override;

    QString getTgt() const;
    QString getUsername() const;
    QString getSmartcardDescription() const;
    QString getSmartcardPin() const;
    QString getSmartcardDriverPath() const;
    bool isLeastOneResultEmpty() const;

public slots:
    void onWrongPinMessageBoxFinished(int result);
    bool terminate(int result) override;

protected:
    Q_INVOKABLE int stepCheckSmartcardPluggedIn();
    Q_INVOKABLE int stepGetCertificates();
    Q_INVOKABLE int stepRequestUserPin();
    Q_INVOKABLE int stepSendCertificate();
    Q_INVOKABLE int stepSendSignedData();
    Q_INVOKABLE int stepShowNetworkRequestError();

private:
    friend class TaskSmartcardAuthPrivate;
    const std::unique_ptr<TaskSmartcardAuthPrivate> d;
};

#endif // TASKSMARTCARDAUTH_H
