// Built without Qt: the token library and the logger alone must link and run, and no Qt library
// may come along with them.
#include "tokenutil.h"

#include <cstdio>
#include <fstream>
#include <string>

int main()
{
    {
        TokenUtil::setLibraryFoldersForTesting({"/nonexistent/"});
        TokenUtil util;
        int count = 0;
        if (util.enumerateTokens(count) != 7) {
            std::fprintf(stderr, "a token library without modules should answer 7\n");
            return 1;
        }
    }
    std::ifstream maps("/proc/self/maps");
    std::string line;
    while (std::getline(maps, line)) {
        if (line.find("libQt") != std::string::npos) {
            std::fprintf(stderr, "Qt came along with the token library: %s\n", line.c_str());
            return 1;
        }
    }
    return 0;
}
