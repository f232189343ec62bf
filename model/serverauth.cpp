/*
 * Tells which kinds of login an authenticator stands for and whether the addresses those kinds
 * need are usable. The kinds are independent tests, so one authenticator can be several at once.
 * isValid() sends each needed address through checkAddress() and stops at the first that fails.
 */
#include "serverauth.h"

#include "selvarinerestapi.h"

#include <QUrl>

namespace {

// The label must end with a space, since it is joined directly to the problem: "webAuth " and "is
// empty" give "webAuth is empty". An ftp address yields "is unknown scheme". `error` may be null
// and is left untouched on success.
bool checkAddress(const QString &text, const QString &label, QString *error)
{
    QString problem;
    if (text.trimmed().isEmpty()) {
        problem = QStringLiteral("is empty");
    } else {
        const QUrl url(text, QUrl::TolerantMode);
        const QString scheme = url.scheme().toLower();
        if (!url.isValid())
            problem = QStringLiteral("is invalid URL");
        else if (scheme != QLatin1String("http") && scheme != QLatin1String("https"))
            problem = QStringLiteral("is unknown scheme");
        else if (url.host(QUrl::FullyDecoded).isEmpty())
            problem = QStringLiteral("is empty host");
    }
    if (problem.isEmpty())
        return true;
    if (error)
        *error = label + problem;
    return false;
}

} // namespace

// Runs during static initialization, so the type is known by name for queued signals. The variable
// exists only to trigger the call.
[[maybe_unused]] static const int serverAuthMetaTypeId =
    qRegisterMetaType<ServerAuth>("ServerAuth");

ServerAuth::ServerAuth() = default;

ServerAuth::ServerAuth(int id, const QString &smallName, const QString &name, const QString &type,
                       const QString &domainName)
    : id(id)
    , smallName(smallName)
    , name(name)
    , authType(type)
    , domainName(domainName)
{
}

int ServerAuth::getId() const
{
    return id;
}

QString ServerAuth::getSmallName() const
{
    return smallName;
}

QString ServerAuth::getName() const
{
    return name;
}

QString ServerAuth::getType() const
{
    return authType;
}

QString ServerAuth::getDomainName() const
{
    return domainName;
}

bool ServerAuth::isWebAuth() const
{
    // Decides by the type given to the constructor, not by the public field `type`.
    return SelvarineRestApi::isWebAuth(getType());
}

bool ServerAuth::isSmartcardAuth() const
{
    // The field is text and must match exactly: "True" or "1" counts as no support.
    return pkinit_support == QLatin1String("true");
}

bool ServerAuth::isKerberosAuth() const
{
    return kerberos_support;
}

bool ServerAuth::isOTP() const
{
    return use_otp;
}

bool ServerAuth::isMultiStep() const
{
    return multi_step;
}

bool ServerAuth::isValid(QString *error) const
{
    // Cleared first, so a string reused from an earlier check is empty when this one succeeds. An
    // authenticator that is neither web nor smartcard passes with no address checked.
    if (error)
        error->clear();
    if (isWebAuth()) {
        if (!checkAddress(webAuth, QStringLiteral("webAuth "), error)
            || !checkAddress(redirectUri, QStringLiteral("redirectUri "), error))
            return false;
    }
    if (isSmartcardAuth()) {
        if (!checkAddress(pkinit_login, QStringLiteral("pkinit_login "), error)
            || !checkAddress(pkinit_finalize, QStringLiteral("pkinit_finalize "), error)
            || !checkAddress(pkinit_raw, QStringLiteral("pkinit_raw "), error))
            return false;
    }
    return true;
}

bool ServerAuth::operator==(const ServerAuth &other) const
{
    // Covers every field of the class. Add new fields here too, or authenticators that differ only
    // there will compare equal.
    return id == other.id && smallName == other.smallName && name == other.name
           && authType == other.authType && domainName == other.domainName && type == other.type
           && webAuth == other.webAuth && redirectUri == other.redirectUri
           && pkinit_support == other.pkinit_support && pkinit_login == other.pkinit_login
           && pkinit_finalize == other.pkinit_finalize && pkinit_raw == other.pkinit_raw
           && client_callback == other.client_callback && kerberos_support == other.kerberos_support
           && use_otp == other.use_otp && multi_step == other.multi_step;
}

bool ServerAuth::operator!=(const ServerAuth &other) const
{
    return !(*this == other);
}
