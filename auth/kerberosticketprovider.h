#ifndef KERBEROSTICKETPROVIDER_H
#define KERBEROSTICKETPROVIDER_H

#include <QByteArray>
#include <QString>

// The client's only contact with Kerberos. It works on the tickets the user already holds in the
// default credential cache and never asks for a password. Every call creates and frees its own
// Kerberos objects and may block while the library talks to the KDC.
class KerberosTicketProvider
{
public:
    KerberosTicketProvider();
    ~KerberosTicketProvider();

    // A GSS-API initial context token for "HTTP@<host>"; empty when there is none.
    QByteArray getTgs(const QString &host);

    // A credential cache holding the user's ticket-granting ticket forwarded for `host` and the
    // user's ticket for "host/<host>", as the bytes of a FILE cache; empty on failure.
    // `principal` becomes "<first name component>@<realm>" of the ticket-granting ticket's
    // client as soon as one is found, even when a later step fails.
    QByteArray getForwardableTgt(const QString &host, QString &principal);
};

#endif // KERBEROSTICKETPROVIDER_H
