/*
 * Defines a group as a copyable value with no setters; a change means assigning a whole new one.
 */
#ifndef WORKPLACEGROUP_H
#define WORKPLACEGROUP_H

#include <QMetaType>
#include <QString>

// The group a broker files a workplace under; groups are listed by priority, ascending.
class WorkplaceGroup
{
public:
    // The meta-type declaration below needs a public default constructor.
    WorkplaceGroup();
    WorkplaceGroup(const QString &id, const QString &name, int priority, const QString &comments,
                   const QString &imgId, const QString &imgUrl);

    QString getId() const;
    QString getName() const;
    int getPriority() const;
    QString getComments() const;
    QString getImgId() const;
    QString getImgUrl() const;

    bool operator==(const WorkplaceGroup &other) const;
    bool operator!=(const WorkplaceGroup &other) const;

private:
    QString id;
    QString name;
    // Without this initializer a default-constructed group would have an indeterminate priority,
    // and comparing it would be undefined.
    int priority = 0;
    QString comments;
    QString imgId;
    QString imgUrl;
};

Q_DECLARE_METATYPE(WorkplaceGroup)

#endif // WORKPLACEGROUP_H
