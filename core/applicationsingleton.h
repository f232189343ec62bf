#ifndef APPLICATIONSINGLETON_H
#define APPLICATIONSINGLETON_H

// The one object of a process-wide service, bound to the life of the application object: made on
// first use, deleted from the application object's destructor before Qt takes down the event
// dispatcher, the platform and the network parts that its timers, sockets and tasks still use.
// Services are deleted in the reverse order of their making; one used again after its deletion
// is made anew and deleted the same way. Used from the main thread only.
class ApplicationSingletonBase
{
protected:
    // `destroy` runs when the current (or, without one, the next) application object goes.
    static void destroyWithApplication(void (*destroy)());
    // Whatever the deleted service ended leaves its own deletion to an event loop that no longer
    // runs: queued calls and deferred deletions are carried out here instead, after every worker
    // thread (WorkerThreads) still running has ended.
    static void finishLeftovers();
};

template <typename T> class ApplicationSingleton : private ApplicationSingletonBase
{
public:
    static T *instance()
    {
        if (!object) {
            object = new T;
            destroyWithApplication(&destroy);
        }
        return object;
    }

private:
    static void destroy()
    {
        T *gone = object;
        object = nullptr;
        delete gone;
        finishLeftovers();
    }

    static inline T *object = nullptr;
};

#endif // APPLICATIONSINGLETON_H
