/*
 * Stores a version as a list of int segments and parses, prints, trims and compares it. An empty
 * list is the null version, which fromString() also returns when the text does not start with a
 * usable number. Trailing zeros count as part of the version in compare() and isPrefixOf(); they
 * are dropped only in the copy that normalized() returns.
 */
#include "versionnumber.h"

#include <QStringList>

#include <climits>

namespace {

// Segments may be any int, so differences are taken wide and clamped to keep their sign.
int clampToInt(long long value)
{
    if (value > INT_MAX)
        return INT_MAX;
    if (value < INT_MIN)
        return INT_MIN;
    return int(value);
}

bool isBlank(char c)
{
    return c == ' ' || (c >= 9 && c <= 13);
}

} // namespace

VersionNumber::VersionNumber() = default;

VersionNumber::VersionNumber(const QList<int> &segments)
    : m_segments(segments)
{
}

VersionNumber::VersionNumber(int major)
    : m_segments{major}
{
}

VersionNumber::VersionNumber(int major, int minor)
    : m_segments{major, minor}
{
}

VersionNumber::VersionNumber(int major, int minor, int micro)
    : m_segments{major, minor, micro}
{
}

bool VersionNumber::isNull() const
{
    return m_segments.isEmpty();
}

int VersionNumber::segmentCount() const
{
    return m_segments.size();
}

int VersionNumber::segmentAt(int i) const
{
    // A missing segment reads as 0, so 5 and 5.0 have the same minorVersion() although compare()
    // tells them apart.
    return i >= 0 && i < m_segments.size() ? m_segments.at(i) : 0;
}

QList<int> VersionNumber::segments() const
{
    return m_segments;
}

int VersionNumber::majorVersion() const
{
    return segmentAt(0);
}

int VersionNumber::minorVersion() const
{
    return segmentAt(1);
}

int VersionNumber::microVersion() const
{
    return segmentAt(2);
}

bool VersionNumber::isNormalized() const
{
    return m_segments.isEmpty() || m_segments.last() != 0;
}

VersionNumber VersionNumber::normalized() const
{
    QList<int> segments = m_segments;
    // 5.0.0 becomes 5, and a version made of zeros alone becomes the null version.
    while (!segments.isEmpty() && segments.last() == 0)
        segments.removeLast();
    return VersionNumber(segments);
}

bool VersionNumber::isPrefixOf(const VersionNumber &other) const
{
    // The null version is a prefix of every version, and each version is a prefix of itself.
    if (other.m_segments.size() < m_segments.size())
        return false;
    for (int i = 0; i < m_segments.size(); ++i) {
        if (m_segments.at(i) != other.m_segments.at(i))
            return false;
    }
    return true;
}

QString VersionNumber::toString() const
{
    QStringList parts;
    for (int segment : m_segments)
        parts << QString::number(segment);
    return parts.join(QLatin1Char('.'));
}

VersionNumber VersionNumber::fromString(const QString &text, int *suffixIndex)
{
    if (text.isEmpty())
        return VersionNumber();

    // One byte per UTF-16 unit, so a position in latin is also the index in text that suffixIndex
    // reports.
    const QByteArray latin = text.toLatin1();
    const int length = latin.size();
    QList<int> segments;
    int suffix = 0;
    int pos = 0;
    for (;;) {
        while (pos < length && isBlank(latin.at(pos)))
            ++pos;
        const int start = pos;
        int value = 0;
        bool overflow = false;
        while (pos < length && latin.at(pos) >= '0' && latin.at(pos) <= '9') {
            // Beyond this the next digit could not fit an int.
            if (value > 214748363) {
                // Tested before the multiplication, so value never overflows. The segment is
                // dropped whole and parsing ends, keeping the segments before it.
                overflow = true;
                break;
            }
            value = value * 10 + (latin.at(pos) - '0');
            ++pos;
        }
        if (overflow || pos == start)
            break;
        segments << value;
        // Moves only after a complete segment, so a dot without a number behind it belongs to the
        // suffix: "1.x" gives 1 with suffix index 1, and "5.12.3-beta" gives 5.12.3 with index 6.
        suffix = pos;
        if (pos + 1 < length && latin.at(pos) == '.')
            ++pos;
        else
            break;
    }
    if (suffixIndex)
        *suffixIndex = suffix;
    return VersionNumber(segments);
}

int VersionNumber::compare(const VersionNumber &a, const VersionNumber &b)
{
    const int shared = qMin(a.m_segments.size(), b.m_segments.size());
    for (int i = 0; i < shared; ++i) {
        // The first differing segment decides, and its difference is the result: 5.12 against 5.9
        // gives 3.
        if (a.m_segments.at(i) != b.m_segments.at(i))
            return clampToInt(static_cast<long long>(a.m_segments.at(i)) - b.m_segments.at(i));
    }
    // The longer version wins even when its extra segments are 0.
    if (a.m_segments.size() > shared) {
        // Only the first extra segment is looked at. Its sign is kept, so 5.0.0 is above 5.0,
        // while a negative extra segment puts the longer version below.
        const int next = a.m_segments.at(shared);
        return next != 0 ? next : 1;
    }
    if (b.m_segments.size() > shared) {
        const int next = b.m_segments.at(shared);
        // Negated in the wide type, since the negative of INT_MIN does not fit an int.
        return next != 0 ? clampToInt(-static_cast<long long>(next)) : -1;
    }
    return 0;
}

VersionNumber VersionNumber::commonPrefix(const VersionNumber &a, const VersionNumber &b)
{
    // 5.12.3 and 5.12.8 give 5.12; versions that differ at once give the null version.
    const int shared = qMin(a.m_segments.size(), b.m_segments.size());
    int i = 0;
    while (i < shared && a.m_segments.at(i) == b.m_segments.at(i))
        ++i;
    return VersionNumber(a.m_segments.mid(0, i));
}
