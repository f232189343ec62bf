/*
 * Gathers four text facts, two about the machine and two about software versions, into one
 * comparable gadget. Nothing is filled in here: the sender sets the fields before the object is
 * used as a report.
 */
#ifndef SELVARINERESTAPI_6_1_0_COMPONENT_INFO_H
#define SELVARINERESTAPI_6_1_0_COMPONENT_INFO_H

#include "jsongadget.h"

#include <QString>

// What the client reports about itself and its viewer for the connection in progress.
class SelvarineRestApi_6_1_0_component_info : public JsonGadget
{
    Q_GADGET
    Q_PROPERTY(QString hostname MEMBER hostname)
    Q_PROPERTY(QString platform MEMBER platform)
    Q_PROPERTY(QString client_version MEMBER client_version)
    Q_PROPERTY(QString viewer_version MEMBER viewer_version)

public:
    // No override of optionalProperties() follows, so the class marks none of the four as
    // optional.
    SLVN_JSON_GADGET_METAOBJECT
    bool operator==(const SelvarineRestApi_6_1_0_component_info &other) const
    {
        return isPropertiesEqual(&other);
    }
    bool operator!=(const SelvarineRestApi_6_1_0_component_info &other) const
    {
        return !isPropertiesEqual(&other);
    }

    QString hostname;
    QString platform;
    // Client and viewer versions are kept apart, so one can change without the other.
    QString client_version;
    QString viewer_version;
};
Q_DECLARE_METATYPE(SelvarineRestApi_6_1_0_component_info)

#endif // SELVARINERESTAPI_6_1_0_COMPONENT_INFO_H
