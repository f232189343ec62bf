#ifndef SELVARINERESTAPI_H
#define SELVARINERESTAPI_H

#include <QFlags>
#include <QHash>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QUrl>

#include "networkrequest.h"

class QNetworkReply;

// Everything that depends on the broker's version: where each REST call lives, which capabilities
// and transports the broker has, and the "Last-Aggregator" header. Built on the stack from the
// version the discovery reported; nothing is cached, so an instance always answers for its version.
class SelvarineRestApi
{
public:
    enum API {
        ApiDiscover = 0,
        ServerAuths = 1,
        Login = 2,
        Logout = 3,
        Workplaces = 4,
        Enable = 5,
        PreconnectionInfo = 6,
        ConnectionInfo = 7,
        AuthSettings = 8,
        ComponentInfo = 9,
        Reconnect = 10,
        Login2FA = 11,
        MachineState = 12,
        DiscoverInfo = 13,
        EnableAsync = 14,
    };

    struct APIInfo
    {
        QString module;
        QString version;
        QString path;

        QString dump() const;
    };

    enum Feature {
        NoFeature = 0,
        Version40Feature = 0x1,
        Version41Feature = 0x2,
        ConnectionInfoFeature = 0x4,
        ConnectionPolicyFeature = 0x8,
        SpiceConnectionInfoFeature = 0x10,
        ClientSettingsFeature = 0x20,
        ClientVersionFeature = 0x40,
        UserSessionFeature = 0x80,
        SessionIdFeature = 0x100,
        AgentSsoFeature = 0x200,
        TouchMemoryFeature = 0x400,
        ComponentInfoFeature = 0x800,
        FullDataFeature = 0x1000,
        ServerInfoFeature = 0x2000,
        EnableAsyncFeature = 0x4000,
        SLVNSPICETransport = 0x8000,
        SPICETransport = 0x10000,
        RDPTransport = 0x20000,
        RDSTransport = 0x40000,
        ZOLTTransport = 0x80000,
        WSTRDPTransport = 0x100000,
        RDSWSTRDPTransport = 0x200000,
        ZOLTWSTRDPTransport = 0x400000,
        VendrixDirectTransport = 0x800000,
        VOKATransport = 0x1000000,
        TerminalTransport = 0x2000000,
    };
    Q_DECLARE_FLAGS(Features, Feature)

    struct FeatureInfo
    {
        Feature feature = NoFeature;
        QString from;
        QString to;
    };

    class Header
    {
    public:
        static const char *const Last_Aggregator;

        static bool setLastAggregator(QMap<QByteArray, QByteArray> &rawHeaders,
                                      const QString &lastAggregator);
        static QString getLastAggregator(const QNetworkReply *reply, bool *found = nullptr);
    };

    explicit SelvarineRestApi(const QString &version);
    virtual ~SelvarineRestApi();

    QString getVersion() const;
    void setVersion(const QString &version);

    // Endpoint catalogue
    QMap<API, APIInfo> getAPI() const;
    QString getAPI(API api) const;
    QUrl addAPIPath(const QUrl &url, API api, const QMap<QString, QString> &replacements) const;
    QList<APIInfo> getMissedAPI(const QMap<QString, QMap<QString, QString>> &modules) const;
    static QStringList getSupportedAPI();

    // Features
    static bool isSupported(const FeatureInfo &info, const QString &version);
    bool isSupported(Feature feature) const;
    QHash<QFlags<Feature>, FeatureInfo> getSupportedFeatures() const;
    static FeatureInfo getInfo(Feature feature);

    // Transports
    static Feature transportToFeature(const QString &name);
    static QString featureToTransport(Feature feature);
    static bool isTypeRDP(const QString &transport);
    static bool isTypeRDS(const QString &transport, const QString &providerType);
    static bool isTypeZOLT(const QString &transport, const QString &providerType);
    static bool isTypeTerminal(const QString &transport);
    static bool isProviderTypeAllowed(const QString &transport, const QString &providerType);
    static bool isSSOProhibited(Feature feature);

    // Authenticators
    static bool isWebAuth(const QString &type);

    // Broker versions are compared after dropping trailing zero components, so 7 equals 7.0.
    static int compareVersions(const QString &a, const QString &b);

private:
    QString version;
};

Q_DECLARE_OPERATORS_FOR_FLAGS(SelvarineRestApi::Features)

// The headers every request to a broker carries: Accept and Content-Type by operation, the
// User-Agent and an Accept-Language from the current default locale. Session headers are the
// request task's own business.
void SelvarineRestApi_setup(NetworkRequest::Operation operation, NetworkRequest::Params &params);
QString SelvarineRestApi_getUserAgent();
QString SelvarineRestApi_getOS();

inline uint qHash(QFlags<SelvarineRestApi::Feature> flags, uint seed = 0) noexcept
{
    return qHash(int(flags), seed);
}

#endif // SELVARINERESTAPI_H
