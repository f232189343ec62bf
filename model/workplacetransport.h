/*
 * Defines a transport as a small value type, written entirely in the header, whose fields change
 * only through assignment of another one.
 */
#ifndef WORKPLACETRANSPORT_H
#define WORKPLACETRANSPORT_H

#include <QList>
#include <QMetaType>
#include <QString>

// One protocol through which a workplace can be opened.
class WorkplaceTransport
{
public:
    WorkplaceTransport() = default;
    WorkplaceTransport(const QString &id, const QString &name, const QString &type)
        : id(id)
        , name(name)
        , type(type)
    {
    }

    QString getId() const { return id; }
    QString getName() const { return name; }
    QString getType() const { return type; }

    // Two transports with the same id but different names are unequal, so look for an id with
    // getId(), not with this.
    bool operator==(const WorkplaceTransport &other) const
    {
        return id == other.id && name == other.name && type == other.type;
    }
    bool operator!=(const WorkplaceTransport &other) const { return !(*this == other); }

private:
    QString id;
    QString name;
    QString type;
};

// Has to follow the complete class and stand outside any namespace, because the macro specializes
// a Qt template.
Q_DECLARE_METATYPE(WorkplaceTransport)
Q_DECLARE_METATYPE(QList<WorkplaceTransport>)

#endif // WORKPLACETRANSPORT_H
