/*
 * Answers three questions about broker policies: whether a version knows a type, how a type maps
 * to its wire name, and which value applies. The version ranges live in one static table, while
 * names come from the Qt meta-object of the Type enum, so no second list of names has to be kept.
 * find() joins the parts: it turns the type into a name, searches the received list, and falls
 * back to getDefaultValue(). It does not consult isSupported(), so callers that care about the
 * version range must ask separately.
 */
#include "selvarinerestapi_4_3_0_policies.h"

#include "logs_cli.h"
#include "selvarinerestapi.h"

#include <QMetaEnum>

namespace {

// One row gives a half-open range: from is the first supporting version, to the first one that no
// longer supports the type. An empty to leaves the range open.
struct PolicyVersions
{
    int type;
    const char *from;
    const char *to;
};

const QList<PolicyVersions> &versionTable()
{
    using P = SelvarineRestApi_4_3_0_policies;
    // Built on the first call and shared afterwards, so the returned reference stays valid. Each
    // Type except UNKNOWN has exactly one row; a new enum value needs a row here or isSupported()
    // returns false for it. DenyWallpaperShowPolicy ends at 5.1, just where WallpaperShowPolicy
    // begins.
    static const QList<PolicyVersions> table = {
        {P::ClipboardEnabledPolicy, "4.3", ""},
        {P::ClientFileCopyEnabledPolicy, "4.3", ""},
        {P::ClientSmartCardRedirectEnabledPolicy, "4.3", ""},
        {P::ClientCameraRedirectEnabledPolicy, "4.3", ""},
        {P::ClientCameraAllowedResolutionsPolicy, "4.3", ""},
        {P::FullScreenPolicy, "4.3", ""},
        {P::PrinterRedirectPolicy, "4.3", ""},
        {P::SSOEnabledPolicy, "5", ""},
        {P::AllowFontSmoothPolicy, "5", ""},
        {P::DesktopCompositionAllowPolicy, "5", ""},
        {P::DenyWallpaperShowPolicy, "5", "5.1"},
        {P::CompressionPolicy, "5", ""},
        {P::NetworkTypePolicy, "5", ""},
        {P::CompressionLevelPolicy, "5", ""},
        {P::ColorDepthPolicy, "5", ""},
        {P::RDPNetSecurityPolicy, "5", ""},
        {P::SoundRedirectionPolicy, "5", ""},
        {P::DirectoryRedirectPolicy, "5", ""},
        {P::MultipleMonitorsPolicy, "5.1", ""},
        {P::LimitSizeInformationClipboardPolicy, "5.1", ""},
        {P::LimitAllowedFormatsClipboardPolicy, "5.1", ""},
        {P::AllowedFormatsClipboardPolicy, "5.1", ""},
        {P::USBRedirectionFilterPolicy, "5.1", ""},
        {P::WallpaperShowPolicy, "5.1", ""},
        {P::UserHomeDirectoryRedirectPolicy, "6", ""},
        {P::FileTransferBandwithLimitPolicy, "6", ""},
        {P::VideoBandwithLimitPolicy, "6", ""},
        {P::TimeZoneRedirectionPolicy, "6", ""},
        {P::DirectoryRedirectTechnologyPolicy, "6.1", ""},
        {P::SessionOnLockPolicy, "7.0.1", ""},
    };
    return table;
}

int typeEnumIndex()
{
    // Finds the enum only because the header registers it with Q_ENUM; otherwise the index is
    // negative, which both callers check.
    return SelvarineRestApi_4_3_0_policies::staticMetaObject.indexOfEnumerator("Type");
}

} // namespace

bool SelvarineRestApi_4_3_0_policies::isSupported(Type type, const QString &version)
{
    // With no version known, no type counts as supported, even those with an open range.
    if (version.isEmpty())
        return false;
    for (const PolicyVersions &row : versionTable()) {
        if (row.type != type)
            continue;
        const QString from = QString::fromLatin1(row.from);
        const QString to = QString::fromLatin1(row.to);
        // The lower bound is inclusive: "5" passes a from of "5", while "4.3" is refused.
        if (!from.isEmpty() && SelvarineRestApi::compareVersions(version, from) < 0)
            return false;
        if (to.isEmpty())
            return true;
        // The upper bound is exclusive. For DenyWallpaperShowPolicy, "5" gives true and "5.1"
        // gives false.
        return SelvarineRestApi::compareVersions(version, to) < 0;
    }
    // Reached only by a type without a row, such as UNKNOWN.
    return false;
}

QString SelvarineRestApi_4_3_0_policies::getTypeName(int type)
{
    const int index = typeEnumIndex();
    if (index < 0) {
        LOG_CRITICAL("FAILED SelvarineRestApi_4_3_0_policies::Type indexOfEnumerator\n");
        return QStringLiteral("UNKNOWN");
    }
    // valueToKey() returns null for a number outside the enum, such as 30, which is logged below.
    // The value -1 is a real key, so it yields "UNKNOWN" without a log entry.
    const char *key = staticMetaObject.enumerator(index).valueToKey(type);
    if (!key) {
        LOG_CRITICAL("FAILED SelvarineRestApi_4_3_0_policies::Type valueToKey index %d, value %d\n",
                     index, type);
        return QStringLiteral("UNKNOWN");
    }
    return QString::fromLatin1(key);
}

int SelvarineRestApi_4_3_0_policies::getNameType(const QString &name)
{
    const int index = typeEnumIndex();
    if (index < 0) {
        LOG_CRITICAL("FAILED SelvarineRestApi_4_3_0_policies::Type indexOfEnumerator\n");
        return -1;
    }
    bool ok = false;
    const QByteArray key = name.toLocal8Bit();
    // The ok flag is needed because -1 is both the failure result and the value of the UNKNOWN
    // key.
    const int value = staticMetaObject.enumerator(index).keyToValue(key.constData(), &ok);
    if (!ok) {
        LOG_CRITICAL("FAILED SelvarineRestApi_4_3_0_policies::Type keyToValue index %d, key %s\n",
                     index, name.toUtf8().constData());
        return -1;
    }
    return value;
}

QString SelvarineRestApi_4_3_0_policies::getDefaultValue(int type, const QString &version)
{
    // The defaults are text in each policy's own vocabulary: switches may use "1" and "0" or
    // "enabled" and "disabled", so callers cannot parse them all alike. Only SSOEnabledPolicy
    // looks at the version: "4.3" gives "1" and "5" gives "0".
    switch (type) {
    case ClipboardEnabledPolicy:
    case ClientFileCopyEnabledPolicy:
    case ClientSmartCardRedirectEnabledPolicy:
    case ClientCameraRedirectEnabledPolicy:
    case FullScreenPolicy:
    case CompressionLevelPolicy:
        return QStringLiteral("1");
    case ClientCameraAllowedResolutionsPolicy:
        return QStringLiteral("320-2560x240-1440");
    case PrinterRedirectPolicy:
    case DesktopCompositionAllowPolicy:
    case DenyWallpaperShowPolicy:
    case DirectoryRedirectPolicy:
    case UserHomeDirectoryRedirectPolicy:
        return QStringLiteral("disabled");
    case SSOEnabledPolicy:
        // Older brokers had no such policy and always allowed single sign-on.
        return SelvarineRestApi::compareVersions(version, QStringLiteral("5")) < 0
                   ? QStringLiteral("1")
                   : QStringLiteral("0");
    case AllowFontSmoothPolicy:
    case CompressionPolicy:
    case WallpaperShowPolicy:
        return QStringLiteral("enabled");
    case NetworkTypePolicy:
    case RDPNetSecurityPolicy:
        return QStringLiteral("auto");
    case ColorDepthPolicy:
        return QStringLiteral("16bit");
    case SoundRedirectionPolicy:
    case LimitAllowedFormatsClipboardPolicy:
        return QStringLiteral("-1");
    case MultipleMonitorsPolicy:
    case LimitSizeInformationClipboardPolicy:
    case AllowedFormatsClipboardPolicy:
    case USBRedirectionFilterPolicy:
    case FileTransferBandwithLimitPolicy:
    case VideoBandwithLimitPolicy:
    case TimeZoneRedirectionPolicy:
    case SessionOnLockPolicy:
        return QStringLiteral("0");
    default:
        // A null string says that no default is recorded for the type.
        return QString();
    }
}

QString
SelvarineRestApi_4_3_0_policies::find(const QList<SelvarineRestApi_4_3_0_policies> &policies,
                                      Type type, const QString &version, bool *found)
{
    // Policies are compared by exact, case-sensitive name, which is resolved once before the loop.
    const QString name = getTypeName(type);
    for (const SelvarineRestApi_4_3_0_policies &policy : policies) {
        if (policy.type == name) {
            if (found)
                *found = true;
            // The first match wins when a type occurs twice. A value sent as empty is returned as
            // it is, not replaced by the default; found tells the two cases apart.
            return policy.value;
        }
    }
    if (found)
        *found = false;
    return getDefaultValue(type, version);
}
