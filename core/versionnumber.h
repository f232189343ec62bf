/*
 * A value type around a list of ints: its methods are const or static and return new objects, so
 * only assignment changes an existing version. The metatype declaration lets it be stored in a
 * QVariant.
 */
#ifndef VERSIONNUMBER_H
#define VERSIONNUMBER_H

#include <QList>
#include <QMetaType>
#include <QString>

// A dotted version number. Never normalised implicitly: 5.0 and 5.0.0 are different versions.
class VersionNumber
{
public:
    VersionNumber();
    explicit VersionNumber(const QList<int> &segments);
    // Explicit, so that a plain int is not silently taken for a version.
    explicit VersionNumber(int major);
    VersionNumber(int major, int minor);
    VersionNumber(int major, int minor, int micro);

    bool isNull() const;
    int segmentCount() const;
    int segmentAt(int i) const;
    QList<int> segments() const;

    int majorVersion() const;
    int minorVersion() const;
    int microVersion() const;

    bool isNormalized() const;
    VersionNumber normalized() const;
    bool isPrefixOf(const VersionNumber &other) const;

    QString toString() const;
    static VersionNumber fromString(const QString &text, int *suffixIndex = nullptr);

    // The sign gives the order: negative when a is lower, 0 when both have the same segments.
    static int compare(const VersionNumber &a, const VersionNumber &b);
    static VersionNumber commonPrefix(const VersionNumber &a, const VersionNumber &b);

private:
    QList<int> m_segments;
};

Q_DECLARE_METATYPE(VersionNumber)

#endif // VERSIONNUMBER_H
