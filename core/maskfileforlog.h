#ifndef MASKFILEFORLOG_H
#define MASKFILEFORLOG_H

#include <QString>

// The files the viewers read (the connection file of a broker's transport script, the own
// viewer's file, vdi-proxy's ini file and the streaming client's configuration) carry the
// session's credentials, and the client and the viewers log what they wrote or read. These are
// the one masking of those files for a log and a support archive.
//
// A value is a credential when its key is a secret name (isSecretName(): passwords, tokens such
// as "sso-token", tickets, session ids such as "jsessionid", cookies, keys); it becomes "*****".
// Every other value keeps its text but for the user information of each URL in it
// ("proxy=http://user:pass@host:3128" becomes "proxy=http://*****@host:3128"; a proxy without a
// scheme, "user:pass@host:3128", likewise), so that support still reads hosts, ports and paths.

// A file of "key=value" or "key = value" lines: in each line, everything from the first "="
// after a secret name to the line's end, the name inside a value ("?ticket=", "--password=")
// included, becomes "*****"; "password=" with nothing after it stays as it is.
QString maskFileForLog(const QString &text);

// One value of such a file under its key, for files read as key and value (a JSON object's
// member, an ini line already split).
QString maskFileValueForLog(const QString &key, const QString &value);

#endif // MASKFILEFORLOG_H
