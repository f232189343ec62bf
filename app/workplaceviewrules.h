#ifndef WORKPLACEVIEWRULES_H
#define WORKPLACEVIEWRULES_H

#include <QString>

class Workplace;

// What the tile, the table and its delegate decide alike about a workplace they show.
class WorkplaceViewRules
{
public:
    // Not changing state, not in maintenance, not to be replaced and allowed in the pool; a
    // gone workplace is not usable.
    static bool isUsable(const Workplace *workplace);
    // The workplace's help address as far as the client shows and opens it: only web and mail
    // addresses. The broker chooses the text, and the desktop's URL handler would open files,
    // shares, this client's own workplace links or any other registered scheme with it.
    // Empty for a gone workplace.
    static QString helpAddress(const Workplace *workplace);
};

#endif // WORKPLACEVIEWRULES_H
