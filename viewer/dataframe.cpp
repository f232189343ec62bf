/*
 * Decodes the header of a WebSocket frame, two to ten bytes, from the front of a buffer and
 * consumes nothing.
 */
#include "dataframe.h"

#include <cstdint>

bool startsDataFrame(const unsigned char *bytes, std::size_t size)
{
    constexpr unsigned char Binary = 0x2;
    constexpr unsigned char Reserved = 0x70;
    constexpr unsigned char Masked = 0x80;
    // The top bit of the first byte is not tested: 0x82, a whole message, and 0x02, its first
    // fragment, both pass.
    if (size < 2 || (bytes[0] & 0x0f) != Binary || (bytes[0] & Reserved) || (bytes[1] & Masked))
        return false;
    const unsigned char shortLength = bytes[1] & 0x7f;
    std::size_t header = 2;
    std::uint64_t length = shortLength;
    if (shortLength >= 126) {
        const std::size_t lengthBytes = shortLength == 126 ? 2 : 8;
        if (size < header + lengthBytes)
            return false;
        // Big-endian: 126 followed by 0x01 0x00 gives a length of 256 and a header of 4 bytes.
        length = 0;
        for (std::size_t i = 0; i < lengthBytes; ++i)
            length = (length << 8) | bytes[header + i];
        header += lengthBytes;
        // a length that fits the shorter form is a protocol error
        if (length < (shortLength == 126 ? 126u : 65536u))
            return false;
    }
    return length > 0 && size > header;
}
