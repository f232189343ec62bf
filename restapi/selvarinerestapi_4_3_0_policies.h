/*
 * Couples a policy as the broker sends it, two strings, with an enum the client can switch on.
 * Q_ENUM makes the key names readable at run time, and the static functions use them to translate
 * between text and number. An object therefore never stores the enum value; it stores the key
 * name.
 */
#ifndef SELVARINERESTAPI_4_3_0_POLICIES_H
#define SELVARINERESTAPI_4_3_0_POLICIES_H

#include "jsongadget.h"

#include <QList>
#include <QString>

// One connection policy of the broker: a type name and its value as text. The static functions
// know which broker versions support each type and what applies when the broker sent none.
class SelvarineRestApi_4_3_0_policies : public JsonGadget
{
    Q_GADGET
    Q_PROPERTY(QString type MEMBER type)
    Q_PROPERTY(QString value MEMBER value)

public:
    // The key names are the broker's wire names, odd spellings included.
    enum Type {
        // Equals the -1 that getNameType() returns on failure, so its result can be cast to Type
        // and compared with UNKNOWN.
        UNKNOWN = -1,
        // Renaming a key changes the string that find() looks for, so a policy sent under the old
        // name would no longer match.
        ClipboardEnabledPolicy = 0,
        ClientFileCopyEnabledPolicy = 1,
        ClientSmartCardRedirectEnabledPolicy = 2,
        ClientCameraRedirectEnabledPolicy = 3,
        ClientCameraAllowedResolutionsPolicy = 4,
        FullScreenPolicy = 5,
        PrinterRedirectPolicy = 6,
        SSOEnabledPolicy = 7,
        AllowFontSmoothPolicy = 8,
        DesktopCompositionAllowPolicy = 9,
        DenyWallpaperShowPolicy = 10,
        CompressionPolicy = 11,
        NetworkTypePolicy = 12,
        CompressionLevelPolicy = 13,
        ColorDepthPolicy = 14,
        RDPNetSecurityPolicy = 15,
        SoundRedirectionPolicy = 16,
        DirectoryRedirectPolicy = 17,
        MultipleMonitorsPolicy = 18,
        LimitSizeInformationClipboardPolicy = 19,
        LimitAllowedFormatsClipboardPolicy = 20,
        AllowedFormatsClipboardPolicy = 21,
        USBRedirectionFilterPolicy = 22,
        WallpaperShowPolicy = 23,
        UserHomeDirectoryRedirectPolicy = 24,
        FileTransferBandwithLimitPolicy = 25,
        VideoBandwithLimitPolicy = 26,
        TimeZoneRedirectionPolicy = 27,
        DirectoryRedirectTechnologyPolicy = 28,
        SessionOnLockPolicy = 29,
    };
    // Without this registration getTypeName() would give "UNKNOWN" and getNameType() -1 for every
    // input.
    Q_ENUM(Type)

    SLVN_JSON_GADGET_METAOBJECT
    bool operator==(const SelvarineRestApi_4_3_0_policies &other) const
    {
        return isPropertiesEqual(&other);
    }
    bool operator!=(const SelvarineRestApi_4_3_0_policies &other) const
    {
        return !isPropertiesEqual(&other);
    }

    static bool isSupported(Type type, const QString &version);
    static QString getTypeName(int type);
    // Takes the bare key name, such as "FullScreenPolicy", which gives 5.
    static int getNameType(const QString &name);
    static QString getDefaultValue(int type, const QString &version);
    // found may be left null; when given, it is set on both outcomes, so the caller need not
    // initialise it.
    static QString find(const QList<SelvarineRestApi_4_3_0_policies> &policies, Type type,
                        const QString &version, bool *found = nullptr);

    // Key name of the enum, not its number.
    QString type;
    QString value;
};

Q_DECLARE_METATYPE(SelvarineRestApi_4_3_0_policies)

#endif // SELVARINERESTAPI_4_3_0_POLICIES_H
