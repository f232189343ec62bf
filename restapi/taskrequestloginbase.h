#ifndef TASKREQUESTLOGINBASE_H
#define TASKREQUESTLOGINBASE_H

#include "selvarinerestapi.h"
#include "tasknetworkrequest.h"
#include "translatabletext.h"

#include <QString>
#include <QUrl>

#include <memory>

class TaskRequestLoginBasePrivate;

// What the login requests share: the target address, the three shapes of a login reply (an
// error answer, an opened session, a demand for a second factor with status 202), and the
// masking of passwords, tokens and one-time codes in every dump.
class TaskRequestLoginBase : public TaskNetworkRequest
{
    Q_OBJECT

public:
    struct Params
    {
        QString brokerVersion;
        QUrl baseUrl;
        QString auth;
        QString username;
    };

    ~TaskRequestLoginBase() override;

    bool isErrorParsed() const;
    QString getToken() const;
    QString getGUSID() const;
    QString getResultText() const;
    QString getErrorText() const;
    QString getErrorDetail() const;
    // The broker's own error text, or the translatable "Invalid credentials.".
    TranslatableText getErrorMsg() const;
    bool is2FA() const;
    TranslatableText get2FADetail() const;
    QString get2FAState() const;
    const Params &getBaseParams() const;
    // The target address, known from construction on.
    using TaskNetworkRequest::getUrl;

protected:
    TaskRequestLoginBase(const Params &params, SelvarineRestApi::API api);

    bool isHttpStatusCodeSupported(int code) const override;
    bool parseReply() override;

private:
    friend class TaskRequestLoginBasePrivate;
    const std::unique_ptr<TaskRequestLoginBasePrivate> d;
};

#endif // TASKREQUESTLOGINBASE_H
