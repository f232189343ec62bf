/*
 * Implements the group as a plain value and registers the meta-types during static initialization,
 * before main() runs. The two constants are never read; they exist for the calls that initialize
 * them.
 */
#include "workplacegroup.h"

#include "workplacetransport.h"

// Registered by name so that groups and transport lists travel in queued signals and QVariants.
[[maybe_unused]] static const int workplaceGroupMetaTypeId =
    qRegisterMetaType<WorkplaceGroup>("WorkplaceGroup");
// The name must match the type as signal signatures spell it, since Qt looks types up by that
// text.
[[maybe_unused]] static const int workplaceTransportsMetaTypeId =
    qRegisterMetaType<QList<WorkplaceTransport>>("QList<WorkplaceTransport>");

WorkplaceGroup::WorkplaceGroup() = default;

// In each initializer the outer name is the member and the inner one the parameter.
WorkplaceGroup::WorkplaceGroup(const QString &id, const QString &name, int priority,
                               const QString &comments, const QString &imgId, const QString &imgUrl)
    : id(id)
    , name(name)
    , priority(priority)
    , comments(comments)
    , imgId(imgId)
    , imgUrl(imgUrl)
{
}

QString WorkplaceGroup::getId() const
{
    return id;
}

QString WorkplaceGroup::getName() const
{
    return name;
}

int WorkplaceGroup::getPriority() const
{
    return priority;
}

QString WorkplaceGroup::getComments() const
{
    return comments;
}

QString WorkplaceGroup::getImgId() const
{
    return imgId;
}

QString WorkplaceGroup::getImgUrl() const
{
    return imgUrl;
}

// Compares all six fields, not just the id: the same group with priority 1 and then 2 counts as
// changed.
bool WorkplaceGroup::operator==(const WorkplaceGroup &other) const
{
    return id == other.id && name == other.name && priority == other.priority
           && comments == other.comments && imgId == other.imgId && imgUrl == other.imgUrl;
}

bool WorkplaceGroup::operator!=(const WorkplaceGroup &other) const
{
    return !(*this == other);
}
