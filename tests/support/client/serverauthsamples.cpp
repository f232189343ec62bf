/*
 * Builds sample authenticators from a Kind. make() derives the id and both names from the kind,
 * then sets the fields that tell it apart; the invalid kinds start out as complete ones and have
 * one field spoiled. The enum's order ties this together, as it indexes the names and bounds the
 * loop in all().
 */
#include "serverauthsamples.h"

namespace {

// Indexed by Kind, so a new kind needs its name at the same position: OtpMultiStep is 3 and gives
// "Password, then code".
const char *const Names[] = {
    "",         "Password",   "Password and code",      "Password, then code", "Web login",
    "Kerberos", "Smart card", "Smart card or Kerberos", "Broken web login",    "Broken smart card",
};

void makeWeb(ServerAuth &auth)
{
    auth.webAuth = QStringLiteral("https://127.0.0.1:8443/login");
    auth.redirectUri = QStringLiteral("https://127.0.0.1:8443/done");
}

void makeSmartcard(ServerAuth &auth)
{
    auth.pkinit_support = QStringLiteral("true");
    auth.pkinit_login = QStringLiteral("https://127.0.0.1:8443/pkinit/login");
    auth.pkinit_finalize = QStringLiteral("https://127.0.0.1:8443/pkinit/finalize");
    auth.pkinit_raw = QStringLiteral("https://127.0.0.1:8443/pkinit/raw");
}

} // namespace

QString ServerAuthSamples::name(Kind kind)
{
    return QString::fromUtf8(Names[kind]);
}

ServerAuth ServerAuthSamples::make(Kind kind)
{
    if (kind == None)
        return ServerAuth();
    // InvalidWeb keeps the web type, so that only its page address is wrong.
    const bool web = kind == Web || kind == InvalidWeb;
    ServerAuth auth(int(kind), name(kind).toLower(), name(kind),
                    web ? QStringLiteral("OIDCAuth") : QStringLiteral("InternalDBAuth"),
                    QStringLiteral("example"));
    switch (kind) {
    case OtpSingleStep:
        auth.use_otp = true;
        break;
    case OtpMultiStep:
        auth.use_otp = true;
        auth.multi_step = true;
        break;
    case Web:
        makeWeb(auth);
        break;
    case Kerberos:
        auth.kerberos_support = true;
        break;
    case Smartcard:
        makeSmartcard(auth);
        break;
    case SmartcardKerberos:
        makeSmartcard(auth);
        auth.kerberos_support = true;
        break;
    case InvalidWeb:
        makeWeb(auth);
        auth.webAuth = QStringLiteral("not a page");
        break;
    case InvalidSmartcard:
        makeSmartcard(auth);
        auth.pkinit_finalize.clear();
        break;
    // Password needs nothing beyond the constructor's values.
    default:
        break;
    }
    return auth;
}

QList<ServerAuth> ServerAuthSamples::all()
{
    QList<ServerAuth> list;
    // Starting at Password leaves out None; the upper bound has to stay the last kind of the enum.
    for (int kind = Password; kind <= InvalidSmartcard; ++kind)
        list.append(make(Kind(kind)));
    return list;
}
