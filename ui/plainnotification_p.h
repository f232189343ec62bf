#ifndef PLAINNOTIFICATION_P_H
#define PLAINNOTIFICATION_P_H

// The answers of the session bus are asked once per process; a test that starts another
// notification server asks again after this.
void forgetNotificationServer();

#endif // PLAINNOTIFICATION_P_H
