/*
 * Canned JSON that login tests hand to a test broker as its answers. The fixed records are plain
 * constants, while the smart card record and the login reply are assembled per call from values
 * known only at run time.
 */
#include "brokersamples.h"

namespace BrokerSamples {

const QByteArray PasswordAuth =
    R"({"authId":1,"auth":"corp","authSmallName":"C","type":"Ldap","domain_name":"example"})";
const QByteArray OtpAuth =
    R"({"authId":2,"auth":"corp-otp","authSmallName":"O","type":"Ldap","domain_name":"example",)"
    R"("authMeta":{"use_otp":true}})";
const QByteArray TwoFactorAuth =
    R"({"authId":3,"auth":"corp-2fa","authSmallName":"T","type":"Ldap","domain_name":"example",)"
    R"("authMeta":{"use_otp":true,"multi_step":true}})";
const QByteArray KerberosAuth =
    R"({"authId":4,"auth":"krb","authSmallName":"K","type":"Ldap","domain_name":"example",)"
    R"("authMeta":{"kerberos_support":true}})";
const QByteArray WebAuth =
    R"({"authId":6,"auth":"web","authSmallName":"W","type":"OIDCAuth","authMeta":{)"
    R"("webAuth":"http://127.0.0.1:9/login","redirectUri":"http://127.0.0.1:9/done"}})";

// Built per call because the three PKINIT addresses contain the address of that very broker. Here
// "pkinit_support" is the string "true", unlike the JSON booleans in the other records.
QByteArray cardAuth(const TestBroker &broker)
{
    return R"({"authId":5,"auth":"card","authSmallName":"S","type":"Ldap","authMeta":{)"
           R"("pkinit_support":"true","pkinit_login":")"
           + broker.url("/pkinit/login").toEncoded() + R"(","pkinit_finalize":")"
           + broker.url("/pkinit/finalize").toEncoded() + R"(","pkinit_raw":")"
           + broker.url("/pkinit/raw").toEncoded() + R"("}})";
}

// Both values are inserted without JSON escaping, so they must hold no quotes or backslashes.
TestReply session(const QByteArray &token, const QByteArray &suid)
{
    return TestReply::json(R"({"result":"ok","token":")" + token + R"(","suid":")" + suid
                           + R"("})");
}

} // namespace BrokerSamples
