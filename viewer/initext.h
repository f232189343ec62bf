#ifndef INITEXT_H
#define INITEXT_H

#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

// The ini files the client writes for its own programs: "[name]" lines opening sections and
// "key=value" lines, split at the first "="; blank lines and those beginning with "#" or ";"
// are no part of it. Lines are trimmed; names, keys and values stay as they stand, for each
// reader to take as its format wants.
struct IniText
{
    struct Section
    {
        QString name;
        QList<QPair<QString, QString>> lines;
        // lines of the section with no key before a "="
        QStringList badLines;
    };

    // The text in the client's local 8-bit encoding.
    static IniText read(const QByteArray &content);

    QList<Section> sections;
    // lines before the first section
    QStringList strayLines;
};

#endif // INITEXT_H
