/*
 * Collects the display, redirection, security and address settings a viewer is started with, plus
 * a list of channel priorities. Because keys may be missing, the member initializers act as the
 * client's defaults, and changing one changes behaviour for each broker that leaves that key out.
 * The channel type comes first since the settings hold a list of it. Both types compare through
 * the inherited property comparison, and the settings travel inside the connection information as
 * its "transportParams".
 */
#ifndef SELVARINERESTAPI_4_0_0_TRANSPORTPARAMS_H
#define SELVARINERESTAPI_4_0_0_TRANSPORTPARAMS_H

#include "jsongadget.h"
#include "payloadconverters.h"

#include <QList>
#include <QString>
#include <QStringList>

// One channel of the VOKA protocol and its priority.
class SelvarineRestApi_voka_channel : public JsonGadget
{
    Q_GADGET
    Q_PROPERTY(QString channel_name MEMBER channel_name)
    Q_PROPERTY(int voka_priority MEMBER voka_priority)

public:
    // This type has no optionalProperties override, so the freedom to omit keys that applies to
    // the settings does not extend to the entries of the channel list.
    SLVN_JSON_GADGET_METAOBJECT
    bool operator==(const SelvarineRestApi_voka_channel &other) const
    {
        return isPropertiesEqual(&other);
    }
    bool operator!=(const SelvarineRestApi_voka_channel &other) const
    {
        return !isPropertiesEqual(&other);
    }

    QString channel_name;
    int voka_priority = 0;
};

// Lets a channel be held in a QVariant; it comes before the settings class, which has a list
// property of this type.
Q_DECLARE_METATYPE(SelvarineRestApi_voka_channel)

// The settings with which a viewer opens a connection. The broker may send any subset of the
// keys; sizes and colour depth are text, and a port of -1 means the broker sent none.
// "password" and "connectionPassword" are secrets.
class SelvarineRestApi_4_0_0_transportParams : public JsonGadget
{
    Q_GADGET
    Q_PROPERTY(bool fullScreen MEMBER fullScreen)
    Q_PROPERTY(QString width MEMBER width)
    Q_PROPERTY(QString height MEMBER height)
    Q_PROPERTY(QString bpp MEMBER bpp)
    Q_PROPERTY(QString address MEMBER address)
    Q_PROPERTY(QString username MEMBER username)
    Q_PROPERTY(QString domain MEMBER domain)
    Q_PROPERTY(QString password MEMBER password)
    Q_PROPERTY(bool redirectSerials MEMBER redirectSerials)
    Q_PROPERTY(bool redirectPrinters MEMBER redirectPrinters)
    Q_PROPERTY(bool redirectDrives MEMBER redirectDrives)
    Q_PROPERTY(bool redirectSmartcards MEMBER redirectSmartcards)
    Q_PROPERTY(bool redirectAudio MEMBER redirectAudio)
    Q_PROPERTY(bool compression MEMBER compression)
    Q_PROPERTY(bool alsa MEMBER alsa)
    Q_PROPERTY(bool displayConnectionBar MEMBER displayConnectionBar)
    Q_PROPERTY(bool showWallpaper MEMBER showWallpaper)
    Q_PROPERTY(bool multimon MEMBER multimon)
    Q_PROPERTY(bool desktopComposition MEMBER desktopComposition)
    Q_PROPERTY(bool smoothFonts MEMBER smoothFonts)
    Q_PROPERTY(QString printerString MEMBER printerString)
    Q_PROPERTY(QString smartcardString MEMBER smartcardString)
    Q_PROPERTY(bool enablecredsspsupport MEMBER enablecredsspsupport)
    Q_PROPERTY(bool redirectAllPrinters MEMBER redirectAllPrinters)
    Q_PROPERTY(bool remotefx_mode MEMBER remotefx_mode)
    Q_PROPERTY(bool redirect_all_remotefx MEMBER redirect_all_remotefx)
    Q_PROPERTY(QString security_protocol MEMBER security_protocol)
    Q_PROPERTY(QString loadbalanceinfo MEMBER loadbalanceinfo)
    Q_PROPERTY(QString rds_gateway MEMBER rds_gateway)
    Q_PROPERTY(QString remote_app_alias MEMBER remote_app_alias)
    Q_PROPERTY(bool dynamic_resolution MEMBER dynamic_resolution)
    Q_PROPERTY(QString serverCertificate MEMBER serverCertificate)
    Q_PROPERTY(QString proxyUrl MEMBER proxyUrl)
    Q_PROPERTY(QString connectionPassword MEMBER connectionPassword)
    Q_PROPERTY(int tlsPort MEMBER tlsPort)
    Q_PROPERTY(QString hostSubject MEMBER hostSubject)
    Q_PROPERTY(QString secureChannels MEMBER secureChannels)
    Q_PROPERTY(int configFileVersion MEMBER configFileVersion)
    Q_PROPERTY(QString configFile MEMBER configFile)
    Q_PROPERTY(QString provider_type MEMBER provider_type)
    Q_PROPERTY(int udp_port MEMBER udp_port)
    Q_PROPERTY(QString cli MEMBER cli)
    Q_PROPERTY(QList<SelvarineRestApi_voka_channel> voka_channels MEMBER voka_channels)

public:
    SLVN_JSON_GADGET_METAOBJECT
    bool operator==(const SelvarineRestApi_4_0_0_transportParams &other) const
    {
        // Covers the secrets as well as the visible settings when they are registered as
        // properties, so a changed password can make two records differ.
        return isPropertiesEqual(&other);
    }
    bool operator!=(const SelvarineRestApi_4_0_0_transportParams &other) const
    {
        return !isPropertiesEqual(&other);
    }
    // A key added to this class that brokers may omit has to be named in this method too, spelled
    // like its Q_PROPERTY.
    QStringList optionalProperties() const override;

    bool fullScreen = false;
    // Needs converting before use as a number. QString::toInt gives 0 for empty or non-numeric
    // text, so check its ok flag to tell a missing width from a real value.
    QString width;
    QString height;
    QString bpp;
    QString address;
    QString username;
    QString domain;
    QString password;
    bool redirectSerials = false;
    // Independent of "redirectAllPrinters", which starts as true: with neither key sent, this one
    // is false and the other true, so neither can stand in for the other.
    bool redirectPrinters = false;
    bool redirectDrives = false;
    bool redirectSmartcards = false;
    // On unless the broker turns it off, as are compression, alsa, the connection bar, smooth
    // fonts and "redirectAllPrinters"; the remaining flags start off.
    bool redirectAudio = true;
    bool compression = true;
    bool alsa = true;
    bool displayConnectionBar = true;
    bool showWallpaper = false;
    bool multimon = false;
    bool desktopComposition = false;
    bool smoothFonts = true;
    QString printerString;
    QString smartcardString;
    bool enablecredsspsupport = false;
    bool redirectAllPrinters = true;
    bool remotefx_mode = false;
    bool redirect_all_remotefx = false;
    QString security_protocol;
    QString loadbalanceinfo;
    QString rds_gateway;
    QString remote_app_alias;
    bool dynamic_resolution = false;
    QString serverCertificate;
    QString proxyUrl;
    QString connectionPassword;
    // Test for a value above 0, not for non-zero: -1 counts as true in a condition, and converted
    // to an unsigned 16-bit port it becomes 65535.
    int tlsPort = -1;
    QString hostSubject;
    QString secureChannels;
    // Starts at 1 rather than -1, so unlike the ports it does not show whether the broker sent the
    // key.
    int configFileVersion = 1;
    QString configFile;
    // Read by the connection information together with its transport name to tell the RDS and ZOLT
    // types and to check whether the provider is allowed; empty when not sent.
    QString provider_type;
    // Uses the same -1 marker as "tlsPort" and needs the same check before use.
    int udp_port = -1;
    QString cli;
    // Empty when no channels were sent, so a loop over it simply does nothing.
    QList<SelvarineRestApi_voka_channel> voka_channels;

private:
    SLVN_PAYLOAD_LIST_CONVERTERS(SelvarineRestApi_voka_channel)
};

Q_DECLARE_METATYPE(SelvarineRestApi_4_0_0_transportParams)

#endif // SELVARINERESTAPI_4_0_0_TRANSPORTPARAMS_H
