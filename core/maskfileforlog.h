#ifndef MASKFILEFORLOG_H
#define MASKFILEFORLOG_H

#include <QString>
#include <QStringList>

class QUrl;

// The one masking of what the client and its programs write for a log or a support archive from
// files, configurations, records and the environment: the connection file of a broker's transport
// script, the own viewer's file and URL, vdi-proxy's ini file, the streaming client's
// configuration, the broker's and the agent's JSON records, the environment. secretname.h says
// which names hold secrets and which hold a proxy's address; this says how each is masked:
//
// - the value of a secret name becomes "*****";
// - the value of a proxy's name is one URL, whatever it holds: its user information, from after
//   the scheme up to the "@" that ends it as the programs that read the address see it, becomes
//   "*****" ("proxy=http://alice:Winter 2024!@proxy.corp:3128" is logged as
//   "proxy=http://*****@proxy.corp:3128", "proxy=alice:pw x@host" as "proxy=*****@host"), and so
//   does the value of every query item and the fragment, which may carry a ticket; the host, port
//   and path stay for support. An "@" after the "?" or "#" that ends a host's authority is the
//   query's or the fragment's ("wss://gw:443/ws?user=bob@corp" keeps "gw:443");
// - a value that begins with "scheme://", under any other key, is one URL too, masked alike, its
//   user information ending as that of a URL in free text ("gateway=http://u:Win 21@host");
// - other text keeps its words but for the user information, the query values and the fragment
//   of each URL in it, and a "user:password@host" word without a scheme; where the text is in
//   doubt, more is masked.

// A file of "key=value" or "key = value" lines: in each line, everything from the first "="
// after a secret name to the line's end, the name inside a value ("?ticket=", "--password=")
// included, becomes "*****"; "password=" with nothing after it stays as it is. From the "=" of a
// proxy's name to the line's end is that proxy's address. A quoted name gives its value after a
// ":" too ("'password': 'pw1'", "\"token\": 1" in a script's dictionary or a JSON line), any
// name before ": " as a header or YAML writes it ("Authorization: Bearer t1"), and a
// name in a subscript is read without its quotes and bracket ("os.environ['API_KEY'] = 'k1'").
// A quoted secret name that ends its line after the ":" has its value on the next line that
// holds anything, which is masked whole; one that opens an object or an array is masked with the
// rest of the text. An RDP file's line "name:type:value" is read as the name's value.
QString maskFileForLog(const QString &text);

// One value under its key, for files read as key and value (a JSON object's member, an ini line
// already split, an environment variable): the whole value, line breaks and all, is the key's.
// A value that begins with a JSON object is read as maskJsonForLog() reads it, and then as a
// file's text.
QString maskFileValueForLog(const QString &key, const QString &value);

// The one address rule, for every address a log line names: the user information, every query
// item's value and a bare item, every path parameter's value (";jsessionid=*****") and the
// fragment become "*****"; the scheme, host, port, path and the names of query items and path
// parameters stay for support. maskUrlForLog() reads a QUrl through it.
QString maskAddressForLog(const QString &address);

// Whether `value` begins with "scheme://" (after an opening quote or bracket, if any): such a
// value is masked as one URL whatever its key.
bool beginsWithUrl(const QString &value);

// A proxy's address that is not under a key (as vdi-proxy and the own viewer hold it); one
// that Qt could not read is "*****", as its text is not to be had without the password.
QString maskProxyForLog(const QString &address);
QString maskProxyForLog(const QUrl &address);

// JSON text, whole or cut, as a request or a reply logs it, read as JsonMasker reads it: the
// value of every member under a secret name, or under one of `wholeKeys` (those the record holds
// as secrets whatever their name, such as a reply's "result" that is a whole transport script),
// becomes "*****" whatever its type; every other string value is masked as maskFileValueForLog()
// masks it under its key; what cannot be read is masked to the end of the text.
QString maskJsonForLog(const QString &text, const QStringList &wholeKeys = {});
// A dump's lines (an address, a header, a body), each masked as maskJsonForLog() masks it: a line
// is one piece of the dump, so no value spans two.
QStringList maskJsonLinesForLog(const QStringList &lines, const QStringList &wholeKeys = {});

#endif // MASKFILEFORLOG_H
