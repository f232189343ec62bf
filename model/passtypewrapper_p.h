#ifndef PASSTYPEWRAPPER_P_H
#define PASSTYPEWRAPPER_P_H

#include <functional>
#include <memory>
#include <thread>

class PassTypeWrapper;
class TouchMemory;

class PassTypeWrapperPrivate
{
public:
    using ThreadStarter = std::function<std::thread(std::function<void()>)>;

    explicit PassTypeWrapperPrivate(PassTypeWrapper *owner);
    ~PassTypeWrapperPrivate();

    // How the worker of a touch-memory call is started; tests replace it to make the start fail.
    static ThreadStarter threadStarter;

    PassTypeWrapper *q;
    std::unique_ptr<TouchMemory> touchMemory;
};

#endif // PASSTYPEWRAPPER_P_H
