#include "clientstartup.h"
#include "commandline.h"

int main(int argc, char **argv)
{
    // before anything reads them: the process's own argument memory is open to every user
    CommandLine::KeptArguments arguments(argc, argv);
    return ClientStartup::run(arguments.count(), arguments.values());
}
