/*
 * Describes a workplace together with the group it belongs to and the transports it can be opened
 * with. The workplace owns both by value, so copying it copies the whole record, and the nested
 * types are declared first for that reason. Each type compares through the inherited property
 * comparison and names its omittable keys in optionalProperties. A new field needs a member, a
 * Q_PROPERTY and, if brokers may omit it, an entry in that list.
 */
#ifndef SELVARINERESTAPI_2_0_0_WORKPLACE_H
#define SELVARINERESTAPI_2_0_0_WORKPLACE_H

#include "jsongadget.h"
#include "payloadconverters.h"

#include <QList>
#include <QString>
#include <QStringList>

// One transport of a workplace as the broker lists it.
class SelvarineRestApi_2_0_0_transport : public JsonGadget
{
    Q_GADGET
    Q_PROPERTY(QString id MEMBER id)
    Q_PROPERTY(QString name MEMBER name)
    Q_PROPERTY(QString type MEMBER type)

public:
    SLVN_JSON_GADGET_METAOBJECT
    bool operator==(const SelvarineRestApi_2_0_0_transport &other) const
    {
        return isPropertiesEqual(&other);
    }
    bool operator!=(const SelvarineRestApi_2_0_0_transport &other) const
    {
        return !isPropertiesEqual(&other);
    }
    // Only "type" may be absent, so a transport can be identified by "id" but may arrive without a
    // type.
    QStringList optionalProperties() const override;

    QString id;
    QString name;
    QString type;
};

// Needed before the workplace class, whose "transports" property is a list of this type.
Q_DECLARE_METATYPE(SelvarineRestApi_2_0_0_transport)

// The group a workplace belongs to.
class SelvarineRestApi_2_0_0_group : public JsonGadget
{
    Q_GADGET
    Q_PROPERTY(int priority MEMBER priority)
    Q_PROPERTY(QString comments MEMBER comments)
    Q_PROPERTY(QString img_url MEMBER img_url)
    Q_PROPERTY(QString img_id MEMBER img_id)
    Q_PROPERTY(QString id MEMBER id)
    Q_PROPERTY(QString name MEMBER name)

public:
    SLVN_JSON_GADGET_METAOBJECT
    bool operator==(const SelvarineRestApi_2_0_0_group &other) const
    {
        return isPropertiesEqual(&other);
    }
    bool operator!=(const SelvarineRestApi_2_0_0_group &other) const
    {
        return !isPropertiesEqual(&other);
    }
    // The descriptive keys for comments and image may be absent; the identifying ones and
    // "priority" may not.
    QStringList optionalProperties() const override;

    // Given an initial value because a plain int member would otherwise be indeterminate in a
    // default-constructed group.
    int priority = 0;
    QString comments;
    QString img_url;
    QString img_id;
    QString id;
    QString name;
};

Q_DECLARE_METATYPE(SelvarineRestApi_2_0_0_group)

// A workplace as the broker lists it: an element of the workplace list and the "service" of a
// connection.
class SelvarineRestApi_2_0_0_workplace : public JsonGadget
{
    Q_GADGET
    Q_PROPERTY(bool maintenance MEMBER maintenance)
    Q_PROPERTY(QString comments MEMBER comments)
    Q_PROPERTY(QString img_url MEMBER img_url)
    Q_PROPERTY(QString to_be_replaced_text MEMBER to_be_replaced_text)
    Q_PROPERTY(bool in_use MEMBER in_use)
    Q_PROPERTY(bool viewer_connected MEMBER viewer_connected)
    Q_PROPERTY(QList<SelvarineRestApi_2_0_0_transport> transports MEMBER transports)
    Q_PROPERTY(QString name MEMBER name)
    Q_PROPERTY(QString published_name MEMBER published_name)
    Q_PROPERTY(SelvarineRestApi_2_0_0_group group MEMBER group)
    Q_PROPERTY(bool to_be_replaced MEMBER to_be_replaced)
    Q_PROPERTY(QString help_url MEMBER help_url)
    Q_PROPERTY(QString img_id MEMBER img_id)
    Q_PROPERTY(QString id MEMBER id)
    Q_PROPERTY(bool autorun MEMBER autorun)
    Q_PROPERTY(bool allowed_show_pool MEMBER allowed_show_pool)
    Q_PROPERTY(QString text_error MEMBER text_error)
    Q_PROPERTY(bool workplace_restart_allowed MEMBER workplace_restart_allowed)
    Q_PROPERTY(QString api_version MEMBER api_version)

public:
    SLVN_JSON_GADGET_METAOBJECT
    bool operator==(const SelvarineRestApi_2_0_0_workplace &other) const
    {
        // Passes a pointer to the whole record; since != negates the same call, the two operators
        // cannot disagree.
        return isPropertiesEqual(&other);
    }
    bool operator!=(const SelvarineRestApi_2_0_0_workplace &other) const
    {
        return !isPropertiesEqual(&other);
    }
    // Covers most of the record, so the initial values below decide what a workplace looks like
    // when the broker sends little.
    QStringList optionalProperties() const override;

    bool maintenance = false;
    QString comments;
    QString img_url;
    QString to_be_replaced_text;
    bool in_use = false;
    bool viewer_connected = false;
    // Optional, so code that picks a transport has to cope with an empty list before taking the
    // first element.
    QList<SelvarineRestApi_2_0_0_transport> transports;
    QString name;
    QString published_name;
    // Required as a key, although some keys inside the group are themselves optional.
    SelvarineRestApi_2_0_0_group group;
    bool to_be_replaced = false;
    QString help_url;
    QString img_id;
    QString id;
    bool autorun = false;
    // The one flag here that starts as true: a broker that does not send the key leaves this
    // allowed, while the other flags stay off.
    bool allowed_show_pool = true;
    QString text_error;
    bool workplace_restart_allowed = false;
    QString api_version;

private:
    // One line for each nested type: the list macro for "transports", the single-object macro for
    // "group".
    SLVN_PAYLOAD_LIST_CONVERTERS(SelvarineRestApi_2_0_0_transport)
    SLVN_PAYLOAD_CONVERTERS(SelvarineRestApi_2_0_0_group)
};

Q_DECLARE_METATYPE(SelvarineRestApi_2_0_0_workplace)

#endif // SELVARINERESTAPI_2_0_0_WORKPLACE_H
