// A typed or linked server address: trimmed and completed as the new-server dialog does, checked,
// and when valid split into the server's host, scheme, port and path as the registry does, then
// joined again into the address the server shows.

#include "fuzzsupport.h"
#include "server.h"
#include "servers.h"

#include <QUrl>

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    Fuzz::startApplication();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString text = QString::fromUtf8(Fuzz::bytes(data, size)).trimmed();
    const QString normalized = Server::getNormalizedUrl(text);
    FUZZ_CHECK(normalized.endsWith(text));
    // completing an address twice changes nothing more
    FUZZ_CHECK(Server::getNormalizedUrl(normalized) == normalized);

    Server::ValidateParams params;
    Server::isValid(text, params);
    params.noScheme = true;
    Server::isValid(text, params);
    params.noScheme = false;
    if (!Server::isValid(normalized, params))
        return 0;

    Servers registry;
    Server *server = registry.addServer(QStringLiteral("fuzz"), normalized, false);
    // a valid address always names a host
    FUZZ_CHECK(!server->getUrl().isEmpty());
    const QUrl full = server->getFullUrl();
    Server::getDisplayUrl(full);
    server->getDisplayUrl();
    return 0;
}
