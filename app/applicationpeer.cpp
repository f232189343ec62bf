/*
 * Gives the answers of a process that is alone: no other instance found, nobody out of reach, no
 * message acknowledged.
 */
#include "applicationpeer.h"

ApplicationPeer::ApplicationPeer(const QString &id, QObject *parent)
    : QObject(parent)
    , peerId(id)
{
}

ApplicationPeer::~ApplicationPeer() = default;

QString ApplicationPeer::id() const
{
    return peerId;
}

bool ApplicationPeer::isClient()
{
    return false;
}

bool ApplicationPeer::canReachPrimary() const
{
    return true;
}

bool ApplicationPeer::sendMessage(const QString &, int)
{
    return false;
}
