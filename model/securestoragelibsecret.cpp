/*
 * Stores, looks up and deletes passwords in the Secret Service, translating GLib errors into the
 * store's own codes. Each operation encodes the key as UTF-8, uses it as the "user" attribute
 * under one shared schema, and records its outcome with setLastError. The calls are synchronous,
 * so the calling thread waits for the service.
 */
#include "securestoragelibsecret.h"
#include "securestoragelibsecret_p.h"

#include "logs_cli.h"

// GLib's headers use "signals" as a field name, which Qt defines as a keyword.
#undef signals
#include <libsecret/secret.h>

namespace {

// Built once on first use and kept for the life of the process, so every call uses the same
// schema. The attribute list is variadic and must end with nullptr.
const SecretSchema *schema()
{
    static const SecretSchema *const shared = secret_schema_new(
        "SchemaName", SECRET_SCHEMA_NONE, "user", SECRET_SCHEMA_ATTRIBUTE_STRING, nullptr);
    return shared;
}

// Logs, maps and frees a reported error.
int takeError(GError *error)
{
    LOG_MSG(LOG_LEVEL_WARNING, "%s\n", error->message ? error->message : "");
    const int code = secretErrorToCode(error);
    g_error_free(error);
    return code;
}

} // namespace

// A null error means success. Whatever matches none of the three known cases, a D-Bus failure for
// instance, becomes 4.
int secretErrorToCode(const GError *error)
{
    if (!error)
        return 0;
    // Codes repeat across domains: D-Bus's "service unknown" shares its number with the
    // store's "locked", and a missing store must not read as a refused access.
    if (error->domain == G_IO_ERROR && error->code == G_IO_ERROR_CANCELLED)
        return 3;
    if (error->domain == SECRET_ERROR && error->code == SECRET_ERROR_NO_SUCH_OBJECT)
        return 1;
    if (error->domain == SECRET_ERROR && error->code == SECRET_ERROR_IS_LOCKED)
        return 2;
    return 4;
}

SecureStorageLibsecret::SecureStorageLibsecret() = default;

SecureStorageLibsecret::~SecureStorageLibsecret() = default;

// Says only that this backend is built in; the service is not contacted, so its absence shows up
// as an error of the first operation.
bool SecureStorageLibsecret::isAvailable() const
{
    return true;
}

// The key serves as both the visible label and the attribute, and storing under the same key again
// replaces the entry. The value is passed as a C string, so it must not contain zero bytes.
void SecureStorageLibsecret::setValue(const QString &key, const QByteArray &value)
{
    const QByteArray name = key.toUtf8();
    GError *error = nullptr;
    secret_password_store_sync(schema(), SECRET_COLLECTION_DEFAULT, name.constData(),
                               value.constData(), nullptr, &error, "user", name.constData(),
                               nullptr);
    if (error) {
        setLastError(takeError(error));
        return;
    }
    setLastError(0);
    LOG_MSG(LOG_LEVEL_INFO, "Password was successfully stored\n");
}

QByteArray SecureStorageLibsecret::getValue(const QString &key)
{
    const QByteArray name = key.toUtf8();
    GError *error = nullptr;
    gchar *password =
        secret_password_lookup_sync(schema(), nullptr, &error, "user", name.constData(), nullptr);
    // A null password without an error is how libsecret reports that no entry matches.
    if (!password) {
        if (error)
            takeError(error);
        setLastError(1);
        return QByteArray();
    }
    if (error) {
        setLastError(takeError(error));
        secret_password_free(password);
        return QByteArray();
    }
    setLastError(0);
    // The bytes are copied before libsecret's buffer is released; that buffer must go back through
    // secret_password_free, not g_free.
    const QByteArray result(password);
    secret_password_free(password);
    return result;
}

bool SecureStorageLibsecret::deleteValue(const QString &key)
{
    const QByteArray name = key.toUtf8();
    GError *error = nullptr;
    const gboolean removed =
        secret_password_clear_sync(schema(), nullptr, &error, "user", name.constData(), nullptr);
    if (!removed) {
        if (error)
            takeError(error);
        setLastError(1);
        return false;
    }
    if (error) {
        setLastError(takeError(error));
        return true;
    }
    setLastError(0);
    LOG_MSG(LOG_LEVEL_INFO, "Password was successfully deleted\n");
    return true;
}

QString SecureStorageLibsecret::getKeychainName() const
{
    return QStringLiteral("secretservice");
}
