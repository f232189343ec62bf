/*
 * Holds the state behind ServerConnection: credentials, token, running tasks, the last update
 * error and the timers. Code that includes this header reaches it through get().
 */
#ifndef SERVERCONNECTION_P_H
#define SERVERCONNECTION_P_H

#include "serverauth.h"
#include "serverconnection.h"
#include "translatabletext.h"

#include <QPointer>
#include <QString>

class DateTimer;
class QTimer;
class Server;
class TaskServerConnect;
class TaskWorkplacesUpdate;

class ServerConnectionPrivate
{
public:
    ServerConnectionPrivate(ServerConnection *owner, Server *server);
    ~ServerConnectionPrivate();

    static ServerConnectionPrivate *get(ServerConnection *connection)
    {
        return connection->d.get();
    }

    void setUpdating(bool value);

    // Plain back pointer: the connection owns this object, so it outlives it.
    ServerConnection *q;
    QPointer<Server> server;
    QString login;
    QString password;
    QString authName;
    ServerAuth auth;
    QString token;
    QString lastAggregator;
    QString GUSID;
    QString smartcardName;
    QString smartcardPin;
    QString smartcardDriverPath;
    // Tasks and timers are held weakly. Each pointer turns null when its object is deleted, so
    // test it before use.
    QPointer<TaskServerConnect> loginTask;
    QPointer<TaskWorkplacesUpdate> updateTask;
    bool updatingWorkplaces = false;
    TranslatableText updateWorkplacesError;
    QPointer<QTimer> refreshTimer;
    QPointer<DateTimer> expireTimer;
};

#endif // SERVERCONNECTION_P_H
