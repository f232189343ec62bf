#ifndef BROKERSAMPLES_H
#define BROKERSAMPLES_H

#include "testbroker.h"

#include <QByteArray>

// What a broker answers in the login tests: its authenticator records, one of each kind, and the
// reply to a successful login. A test that needs a record of its own writes it out itself.
namespace BrokerSamples {

// {"authId":1,"auth":"corp",...}: user name and password
extern const QByteArray PasswordAuth;
// {"authId":2,"auth":"corp-otp",...}: password and one-time code on one form
extern const QByteArray OtpAuth;
// {"authId":3,"auth":"corp-2fa",...}: password first, then the one-time code
extern const QByteArray TwoFactorAuth;
// {"authId":4,"auth":"krb",...}: Kerberos (Negotiate)
extern const QByteArray KerberosAuth;
// {"authId":6,"auth":"web",...}: web login at a closed loopback port
extern const QByteArray WebAuth;

// {"authId":5,"auth":"card",...}: smart card; the PKINIT steps go to "/pkinit/login",
// "/pkinit/finalize" and "/pkinit/raw" on that broker.
QByteArray cardAuth(const TestBroker &broker);

// The broker's reply to a login it accepts: a session token and the session's id.
TestReply session(const QByteArray &token, const QByteArray &suid = "g-1");

} // namespace BrokerSamples

#endif // BROKERSAMPLES_H
