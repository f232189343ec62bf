/*
 * Obtains Kerberos credentials as plain bytes in two separate ways. One is a single GSS-API
 * exchange that yields a first token for an HTTP service. The other opens a krb5 context, the
 * default cache and an auth context and passes them to exportForwardedTgt(), which finds the
 * ticket-granting ticket, has it forwarded, writes it and a host ticket into a temporary file
 * cache, then reads that file back and deletes it. A failed step on this second way gives an empty
 * byte array. Nothing is kept between calls.
 */
#include "kerberosticketprovider.h"

#include "logs_cli.h"

#include <QDir>
#include <QFile>
#include <QRandomGenerator>

#include <gssapi/gssapi.h>
#include <krb5.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

// TGS stands here for a service ticket with "host/" in its server name; the HTTP ticket of
// getTgs() goes through GSS-API and never uses this type.
enum TICKET_TYPE {
    TGT = 0,
    TGS = 1,
};

// Longest principal name in bytes that GetPrincipalStruct() accepts: 256 still passes, 257 is
// refused.
const int MAX_TGS_NAME = 256;
const char FwdCcachePrefix[] = "krb5_selv_fwd_ccache_";
const int FwdCcacheRandomLength = 10;

// One status code can carry several messages. gss_display_status() gives one per call and keeps
// its place in messageContext, which must therefore start at 0 and live outside the loop; it is 0
// again after the last message.
void reportStatus(const char *prefix, OM_uint32 status, int type)
{
    OM_uint32 messageContext = 0;
    do {
        OM_uint32 minor = 0;
        gss_buffer_desc text = GSS_C_EMPTY_BUFFER;
        const OM_uint32 major =
            gss_display_status(&minor, status, type, GSS_C_NO_OID, &messageContext, &text);
        if (GSS_ERROR(major)) {
            gss_release_buffer(&minor, &text);
            break;
        }
        // A GSS buffer is counted and need not end in a zero byte, so the precision limits what is
        // printed.
        LOG_MSG(LOG_LEVEL_ERROR, "%s: %.*s", prefix, int(text.length),
                static_cast<const char *>(text.value));
        gss_release_buffer(&minor, &text);
    } while (messageContext != 0);
}

// A GSS-API failure has two halves: the major code is the general GSS error, the minor one the
// mechanism's own reason. Each needs its own status type to be translated.
void reportStatus(const char *prefix, OM_uint32 major, OM_uint32 minor)
{
    reportStatus(prefix, major, GSS_C_GSS_CODE);
    reportStatus(prefix, minor, GSS_C_MECH_CODE);
}

// Returns true on failure, so that callers can write "if (checkFailed(...)) break;". The text
// belongs to the library and has to go back through krb5_free_error_message() with the same
// context.
bool checkFailed(const char *what, krb5_context context, krb5_error_code code)
{
    if (code == 0)
        return false;
    const char *message = krb5_get_error_message(context, code);
    LOG_MSG(LOG_LEVEL_ERROR, "%s failed: %s\n", what, message ? message : "");
    krb5_free_error_message(context, message);
    return true;
}

// The name of a file in the shared temporary folder that will hold a forwarded ticket: drawn
// from the system's secure source, so that no other user can predict it.
void gen_random_key(char *buffer, int length)
{
    static const char lower[] = "abcdefghijklmnopqrstuvwxyz";
    static const char upper[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ";
    static const char digits[] = "0123456789";
    QRandomGenerator *random = QRandomGenerator::system();
    for (int i = 0; i < length; ++i) {
        // The draw from 0 to 99 picks the kind of character: 51 to 99 gives a lower-case letter
        // (49%), 21 to 50 an upper-case one (30%), 0 to 20 a digit (21%). A draw of 30, for
        // example, gives an upper-case letter.
        const quint32 kind = random->bounded(100u);
        if (kind >= 51)
            buffer[i] = lower[random->bounded(26u)];
        else if (kind >= 21)
            buffer[i] = upper[random->bounded(26u)];
        else
            buffer[i] = digits[random->bounded(10u)];
    }
}

QString gen_fwd_ccache_file_name()
{
    // There is no room for a terminating zero and none is written, so the conversion below has to
    // be given the length.
    char random[FwdCcacheRandomLength];
    gen_random_key(random, FwdCcacheRandomLength);
    return QDir::tempPath() + QDir::separator() + QLatin1String(FwdCcachePrefix)
           + QString::fromLatin1(random, FwdCcacheRandomLength);
}

// krb5_data is a counted buffer without a promised terminating zero; its length decides where the
// text ends.
std::string dataText(const krb5_data &data)
{
    return std::string(data.data ? data.data : "", data.length);
}

// "host/<host>@<realm>" with the host in any letter case.
bool isExactHostTicket(const std::string &name, const char *host, const std::string &realm)
{
    const std::string prefix = "host/";
    const std::string suffix = "@" + realm;
    const size_t hostLength = std::strlen(host);
    // Equal length comes first because the comparisons below rely on it: the suffix offset cannot
    // underflow and the host loop stays inside the name. For host "pc1" and realm "EX.ORG" the
    // name must have 5 + 3 + 7 = 15 characters.
    if (name.size() != prefix.size() + hostLength + suffix.size())
        return false;
    if (name.compare(0, prefix.size(), prefix) != 0
        || name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0)
        return false;
    for (size_t i = 0; i < hostLength; ++i) {
        // std::tolower() is defined only for unsigned char values and EOF, so a plain char with a
        // negative value must be converted first.
        const unsigned char a = static_cast<unsigned char>(name[prefix.size() + i]);
        const unsigned char b = static_cast<unsigned char>(host[i]);
        if (std::tolower(a) != std::tolower(b))
            return false;
    }
    return true;
}

bool matchesTicket(const std::string &name, const char *host, TICKET_TYPE type)
{
    if (type == TGT)
        return name.find("krbtgt/") != std::string::npos && name.find('@') != std::string::npos;
    return name.find("host/") != std::string::npos && name.find('@') != std::string::npos
           && name.find(host) != std::string::npos;
}

// One pass over the cache; `exactRealm` non-null asks for "host/<host>@<realm>" only.
bool findTicket(krb5_context context, krb5_ccache cache, krb5_creds *creds, const char *host,
                TICKET_TYPE type, const std::string *exactRealm)
{
    krb5_cc_cursor cursor;
    if (checkFailed("krb5_cc_start_seq_get", context,
                    krb5_cc_start_seq_get(context, cache, &cursor)))
        return false;

    // On true, creds holds the matching ticket and the caller must release it with
    // krb5_free_cred_contents(). Tickets that do not match are released here before the next one
    // is read into the same structure. The loop also ends when krb5_cc_next_cred() returns an
    // error, which is how the end of the cache shows itself.
    bool found = false;
    while (!found && krb5_cc_next_cred(context, cache, &cursor, creds) == 0) {
        char *serverName = nullptr;
        // A ticket whose server name cannot be turned into text is skipped, and the search goes on
        // with the next one.
        if (krb5_unparse_name(context, creds->server, &serverName) != 0) {
            krb5_free_cred_contents(context, creds);
            continue;
        }
        const std::string name(serverName);
        found = exactRealm ? isExactHostTicket(name, host, *exactRealm)
                           : matchesTicket(name, host, type);
        if (found) {
            const std::string clientName = creds->client && creds->client->length > 0
                                               ? dataText(creds->client->data[0])
                                               : std::string();
            const std::string clientRealm =
                creds->client ? dataText(creds->client->realm) : std::string();
            if (type == TGT)
                LOG_MSG(LOG_LEVEL_INFO, "Found TGT: %s for %s@%s\n", serverName, clientName.c_str(),
                        clientRealm.c_str());
            else
                LOG_MSG(LOG_LEVEL_INFO, "Found TGS: %s for %s@%s\n", serverName, clientName.c_str(),
                        clientRealm.c_str());
        } else {
            krb5_free_cred_contents(context, creds);
        }
        krb5_free_unparsed_name(context, serverName);
    }
    // Pairs with krb5_cc_start_seq_get() and is reached whether or not a ticket was found; it
    // releases the cursor.
    krb5_cc_end_seq_get(context, cache, &cursor);
    return found;
}

// A ticket for exactly "host/<host>@<realm>" wins; only without one does any ticket whose
// server name merely contains the host count, the first in cache order.
bool getTicket(krb5_context context, krb5_ccache cache, krb5_creds *creds, const char *host,
               TICKET_TYPE type, const std::string &realm = std::string())
{
    if (type == TGS && !realm.empty() && findTicket(context, cache, creds, host, type, &realm))
        return true;
    return findTicket(context, cache, creds, host, type, nullptr);
}

// On true the caller owns *principal and frees it with krb5_free_principal(). A name refused for
// its length leaves *principal untouched, so the caller sets it to null beforehand.
bool GetPrincipalStruct(krb5_context context, const std::string &name, krb5_principal *principal)
{
    if (name.size() > size_t(MAX_TGS_NAME)) {
        std::fprintf(stderr, "principal lenght is too big: actual=%zu MAX_TGS_NAME=%d\n",
                     name.size(), MAX_TGS_NAME);
        return false;
    }
    return !checkFailed("krb5_parse_name", context,
                        krb5_parse_name(context, name.c_str(), principal));
}

// Builds the cache file and returns its bytes. The context, auth context and cache stay the
// caller's; everything else acquired here is released at the end, and for that reason the handles
// start as null and the structures as zeroes.
QByteArray exportForwardedTgt(krb5_context context, krb5_auth_context authContext,
                              krb5_ccache cache, const char *host, QString &principal)
{
    const QString fileName = gen_fwd_ccache_file_name();
    // The krb5 library needs the path as bytes in the local file name encoding, while QFile takes
    // the QString; both name the same file.
    const QByteArray localFileName = QFile::encodeName(fileName);
    const std::string hostCopy(host);

    krb5_creds tgt;
    std::memset(&tgt, 0, sizeof(tgt));
    if (!getTicket(context, cache, &tgt, host, TGT)) {
        LOG_MSG(LOG_LEVEL_ERROR, "No TGT found in cache.\n");
        return QByteArray();
    }
    // The names below read client->data[0] and both realms, so a ticket without them is turned
    // away first. The ticket is already owned at this point and has to be freed before returning.
    if (!tgt.client || tgt.client->length < 1 || tgt.client->realm.length == 0 || !tgt.server
        || tgt.server->realm.length == 0) {
        LOG_MSG(LOG_LEVEL_ERROR, "Invalid TGT principals in cache.\n");
        krb5_free_cred_contents(context, &tgt);
        return QByteArray();
    }

    const std::string clientName =
        dataText(tgt.client->data[0]) + "@" + dataText(tgt.client->realm);
    const std::string tgsRealm = dataText(tgt.server->realm);
    const std::string serverName = "host/" + hostCopy + "@" + tgsRealm;

    krb5_principal client = nullptr;
    krb5_principal server = nullptr;
    // Both names are parsed before either result is tested. If just one succeeds, its principal is
    // non-null and the cleanup at the end frees it.
    const bool clientParsed = GetPrincipalStruct(context, clientName, &client);
    const bool serverParsed = GetPrincipalStruct(context, serverName, &server);
    principal = QString::fromUtf8(clientName.c_str());

    QByteArray result;
    krb5_get_init_creds_opt *options = nullptr;
    krb5_tkt_creds_context tktContext = nullptr;
    krb5_data forwarded;
    std::memset(&forwarded, 0, sizeof(forwarded));
    krb5_ccache fileCache = nullptr;
    krb5_creds **readCreds = nullptr;
    krb5_creds tgs;
    std::memset(&tgs, 0, sizeof(tgs));
    bool tgsFound = false;
    bool fileMayExist = false;
    bool stored = false;

    if (clientParsed && serverParsed) {
        // The loop body runs once; it exists so that a failing step can break out to the shared
        // cleanup instead of returning past it.
        do {
            if (checkFailed("krb5_get_init_creds_opt_alloc", context,
                            krb5_get_init_creds_opt_alloc(context, &options)))
                break;
            krb5_get_init_creds_opt_set_forwardable(options, 1);

            if (checkFailed("krb5_tkt_creds_init", context,
                            krb5_tkt_creds_init(context, cache, &tgt, options->flags, &tktContext)))
                break;
            if (checkFailed("krb5_tkt_creds_get", context, krb5_tkt_creds_get(context, tktContext)))
                break;

            // The result is an encoded credential message, not yet a ticket that a cache can
            // store; krb5_rd_cred() below decodes it with the same auth context.
            if (checkFailed("krb5_fwd_tgt_creds", context,
                            krb5_fwd_tgt_creds(context, authContext, hostCopy.c_str(), client,
                                               server, cache, 1, &forwarded)))
                break;

            // The "FILE:" prefix selects the cache type that lives in an ordinary file, which is
            // what allows the finished cache to be read back as bytes.
            const std::string residual = "FILE:" + std::string(localFileName.constData());
            if (checkFailed("krb5_cc_resolve", context,
                            krb5_cc_resolve(context, residual.c_str(), &fileCache)))
                break;
            // Set before krb5_cc_initialize(), because that call may create the file and still
            // fail; the removal below has to cover this case too.
            fileMayExist = true;
            // Initializing writes the cache's default principal and must come before any ticket is
            // stored.
            if (checkFailed("krb5_cc_initialize", context,
                            krb5_cc_initialize(context, fileCache, client)))
                break;
            if (checkFailed("krb5_rd_cred", context,
                            krb5_rd_cred(context, authContext, &forwarded, &readCreds, nullptr)))
                break;
            // krb5_rd_cred() returns an array of pointers ended by a null one, so an empty array
            // shows as a null first entry.
            if (!readCreds || !readCreds[0])
                break;
            if (checkFailed("krb5_cc_store_cred TGT", context,
                            krb5_cc_store_cred(context, fileCache, readCreds[0])))
                break;

            // The search reads the user's cache, not the new file. The realm is passed so that the
            // exact host name is preferred to one that only contains it.
            tgsFound = getTicket(context, cache, &tgs, host, TGS, tgsRealm);
            if (!tgsFound) {
                LOG_MSG(LOG_LEVEL_ERROR, "No TGS found in cache.\n");
                break;
            }
            if (checkFailed("krb5_cc_store_cred TGS", context,
                            krb5_cc_store_cred(context, fileCache, &tgs)))
                break;

            // The cache is closed before its file is read, so that the library is finished with
            // it. Closing also frees the handle; the null keeps the cleanup below from closing it
            // again.
            krb5_cc_close(context, fileCache);
            fileCache = nullptr;
            stored = true;
        } while (false);
    }

    // Still open only when a step after krb5_cc_resolve() broke out early.
    if (fileCache) {
        krb5_cc_close(context, fileCache);
        fileCache = nullptr;
    }

    // The file is read only when both tickets were stored, so a half-filled cache never reaches
    // the caller.
    if (stored) {
        QFile file(fileName);
        if (file.open(QIODevice::ReadOnly)) {
            result = file.readAll();
            file.close();
        } else {
            LOG_MSG(LOG_LEVEL_ERROR, "Unable to read ccache file %s\n", localFileName.constData());
        }
    }
    // A left-over file would be the user's forwarded ticket-granting ticket for anyone who can
    // read the temporary folder: it goes on every path, not only after a successful read.
    if (fileMayExist && QFile::exists(fileName) && !QFile::remove(fileName))
        LOG_MSG(LOG_LEVEL_ERROR, "Unable to remove ccache file %s\n", localFileName.constData());

    // Releases the array and the tickets in it; storing the first ticket in the file cache did not
    // take it over.
    if (readCreds)
        krb5_free_tgt_creds(context, readCreds);
    if (tgsFound)
        krb5_free_cred_contents(context, &tgs);
    krb5_free_cred_contents(context, &tgt);
    krb5_free_data_contents(context, &forwarded);
    if (tktContext)
        krb5_tkt_creds_free(context, tktContext);
    if (options)
        krb5_get_init_creds_opt_free(context, options);
    if (server)
        krb5_free_principal(context, server);
    if (client)
        krb5_free_principal(context, client);
    return result;
}

} // namespace

KerberosTicketProvider::KerberosTicketProvider() = default;

KerberosTicketProvider::~KerberosTicketProvider() = default;

QByteArray KerberosTicketProvider::getTgs(const QString &host)
{
    // GSS-API writes a host-based service as "service@host", which the mechanism turns into its
    // own principal form. nameBuffer points into this array without copying it, so the array must
    // live until the name has been imported.
    const QByteArray serviceName = "HTTP@" + host.toLocal8Bit();
    LOG_MSG(LOG_LEVEL_INFO, "Use GSSAPI to get TGS ticket\n");

    OM_uint32 minor = 0;
    gss_buffer_desc nameBuffer;
    nameBuffer.value = const_cast<char *>(serviceName.constData());
    nameBuffer.length = size_t(serviceName.size());
    gss_name_t name = GSS_C_NO_NAME;
    OM_uint32 major = gss_import_name(&minor, &nameBuffer, GSS_C_NT_HOSTBASED_SERVICE, &name);
    if (GSS_ERROR(major)) {
        reportStatus("gss_import_name error", major, minor);
        return QByteArray();
    }

    // No context and no input token mark this as the first call of the exchange.
    // GSS_C_NO_CREDENTIAL uses the user's default credentials, and GSS_C_NO_OID leaves the
    // mechanism to the library.
    gss_ctx_id_t context = GSS_C_NO_CONTEXT;
    gss_buffer_desc output = GSS_C_EMPTY_BUFFER;
    major = gss_init_sec_context(&minor, GSS_C_NO_CREDENTIAL, &context, name, GSS_C_NO_OID,
                                 GSS_C_MUTUAL_FLAG, 0, GSS_C_NO_CHANNEL_BINDINGS, GSS_C_NO_BUFFER,
                                 nullptr, &output, nullptr, nullptr);

    QByteArray token;
    if (output.length > 0)
        token = QByteArray(static_cast<const char *>(output.value), int(output.length));
    // The broker answers the first token; a mutual-authentication round trip is not made.
    if (major == GSS_S_COMPLETE || major == GSS_S_CONTINUE_NEEDED)
        LOG_MSG(LOG_LEVEL_INFO, "Kerberos ticket received successfully\n");
    else
        reportStatus("gss_init_sec_context error", major, minor);

    // Cleanup gets its own minor code. The token was copied into the QByteArray before the GSS
    // buffer is released here.
    OM_uint32 ignored = 0;
    gss_release_buffer(&ignored, &output);
    gss_release_name(&ignored, &name);
    if (context != GSS_C_NO_CONTEXT)
        gss_delete_sec_context(&ignored, &context, GSS_C_NO_BUFFER);
    return token;
}

QByteArray KerberosTicketProvider::getForwardableTgt(const QString &host, QString &principal)
{
    krb5_context context = nullptr;
    // Without a context there is nothing to look up the error text with, so this failure is logged
    // directly and not through checkFailed().
    if (krb5_init_context(&context) != 0) {
        LOG_MSG(LOG_LEVEL_ERROR, "Fail to create kerberos context");
        return QByteArray();
    }

    QByteArray result;
    krb5_ccache cache = nullptr;
    krb5_auth_context authContext = nullptr;
    // The short circuit creates the auth context only once the default cache has opened. The
    // temporary array from toLocal8Bit() lives until the whole assignment is done, so the host
    // pointer stays valid throughout exportForwardedTgt().
    if (!checkFailed("krb5_cc_default", context, krb5_cc_default(context, &cache))
        && !checkFailed("krb5_auth_con_init", context, krb5_auth_con_init(context, &authContext)))
        result = exportForwardedTgt(context, authContext, cache, host.toLocal8Bit().constData(),
                                    principal);

    // The auth context and the cache are released through the krb5 context, so the context itself
    // has to go last.
    if (authContext)
        krb5_auth_con_free(context, authContext);
    if (cache)
        krb5_cc_close(context, cache);
    krb5_free_context(context);
    return result;
}
