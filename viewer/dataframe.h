#ifndef DATAFRAME_H
#define DATAFRAME_H

#include <cstddef>

// True when `bytes`, as a WebSocket server sends them, begin with the whole header of a frame
// that opens a binary message, followed by at least one byte of its payload: no mask, no reserved
// bit, a length of at least one byte written in its shortest form. Between messages, with nothing
// left in its own buffer, Beast's client reads such bytes as the start of a message without asking
// its socket for more.
bool startsDataFrame(const unsigned char *bytes, std::size_t size);

#endif // DATAFRAME_H
