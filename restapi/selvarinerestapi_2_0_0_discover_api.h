/*
 * Models the discovery reply as a tree: the root holds one server record and a list of modules,
 * and each module holds a list of version and address pairs. The types are declared leaf first,
 * since each is used by value or as a list element in a later one. Every level compares itself
 * through the inherited property comparison, and a level that contains another gadget also
 * declares converters for it.
 */
#ifndef SELVARINERESTAPI_2_0_0_DISCOVER_API_H
#define SELVARINERESTAPI_2_0_0_DISCOVER_API_H

#include "jsongadget.h"
#include "payloadconverters.h"

#include <QList>
#include <QString>

// The broker's discovery reply: its version and, per API module, the versions it offers with
// their addresses.

class SelvarineRestApi_2_0_0_discover_version : public JsonGadget
{
    Q_GADGET
    Q_PROPERTY(QString version MEMBER version)
    Q_PROPERTY(QString url MEMBER url)

public:
    SLVN_JSON_GADGET_METAOBJECT
    bool operator==(const SelvarineRestApi_2_0_0_discover_version &other) const
    {
        return isPropertiesEqual(&other);
    }
    bool operator!=(const SelvarineRestApi_2_0_0_discover_version &other) const
    {
        return !isPropertiesEqual(&other);
    }

    QString version;
    QString url;
};
// Makes the type known to Qt's meta-type system so that it can travel in a QVariant. It stands
// after the class because the type must be complete here.
Q_DECLARE_METATYPE(SelvarineRestApi_2_0_0_discover_version)

class SelvarineRestApi_2_0_0_discover_module : public JsonGadget
{
    Q_GADGET
    Q_PROPERTY(QString id MEMBER id)
    Q_PROPERTY(QList<SelvarineRestApi_2_0_0_discover_version> versions MEMBER versions)

public:
    SLVN_JSON_GADGET_METAOBJECT
    bool operator==(const SelvarineRestApi_2_0_0_discover_module &other) const
    {
        return isPropertiesEqual(&other);
    }
    bool operator!=(const SelvarineRestApi_2_0_0_discover_module &other) const
    {
        return !isPropertiesEqual(&other);
    }

    QString id;
    // One entry per offered version, each with its own address: a module offered in two versions
    // has two entries, not one entry with two addresses.
    QList<SelvarineRestApi_2_0_0_discover_version> versions;

private:
    SLVN_PAYLOAD_LIST_CONVERTERS(SelvarineRestApi_2_0_0_discover_version)
};
Q_DECLARE_METATYPE(SelvarineRestApi_2_0_0_discover_module)

class SelvarineRestApi_2_0_0_discover_server : public JsonGadget
{
    Q_GADGET
    Q_PROPERTY(QString version MEMBER version)

public:
    SLVN_JSON_GADGET_METAOBJECT
    bool operator==(const SelvarineRestApi_2_0_0_discover_server &other) const
    {
        return isPropertiesEqual(&other);
    }
    bool operator!=(const SelvarineRestApi_2_0_0_discover_server &other) const
    {
        return !isPropertiesEqual(&other);
    }

    // Lies one level down in the reply, at server.version, and is separate from the versions of
    // the API modules.
    QString version;
};
Q_DECLARE_METATYPE(SelvarineRestApi_2_0_0_discover_server)

class SelvarineRestApi_2_0_0_discover_api : public JsonGadget
{
    Q_GADGET
    Q_PROPERTY(SelvarineRestApi_2_0_0_discover_server server MEMBER server)
    Q_PROPERTY(QList<SelvarineRestApi_2_0_0_discover_module> modules MEMBER modules)

public:
    SLVN_JSON_GADGET_METAOBJECT
    bool operator==(const SelvarineRestApi_2_0_0_discover_api &other) const
    {
        return isPropertiesEqual(&other);
    }
    bool operator!=(const SelvarineRestApi_2_0_0_discover_api &other) const
    {
        return !isPropertiesEqual(&other);
    }

    SelvarineRestApi_2_0_0_discover_server server;
    QList<SelvarineRestApi_2_0_0_discover_module> modules;

private:
    // A single nested object and a list of objects use different macros, so turning one into the
    // other means changing this line too.
    SLVN_PAYLOAD_CONVERTERS(SelvarineRestApi_2_0_0_discover_server)
    SLVN_PAYLOAD_LIST_CONVERTERS(SelvarineRestApi_2_0_0_discover_module)
};
Q_DECLARE_METATYPE(SelvarineRestApi_2_0_0_discover_api)

#endif // SELVARINERESTAPI_2_0_0_DISCOVER_API_H
