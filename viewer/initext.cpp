/*
 * Sorts the lines of an ini text in one pass: each line goes to the section opened last, or to
 * strayLines while none is open.
 */
#include "initext.h"

IniText IniText::read(const QByteArray &content)
{
    IniText text;
    const QStringList lines = QString::fromLocal8Bit(content).split(QLatin1Char('\n'));
    for (QString line : lines) {
        // Trimming also drops the "\r" that a CRLF file leaves.
        line = line.trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char('#'))
            || line.startsWith(QLatin1Char(';')))
            continue;
        if (line.startsWith(QLatin1Char('[')) && line.endsWith(QLatin1Char(']'))) {
            text.sections.append({line.mid(1, line.size() - 2), {}, {}});
            continue;
        }
        if (text.sections.isEmpty()) {
            text.strayLines.append(line);
            continue;
        }
        const int equals = line.indexOf(QLatin1Char('='));
        // "=x" has no key and is bad too; "a=b=c" gives "a" and "b=c".
        if (equals <= 0)
            text.sections.last().badLines.append(line);
        else
            text.sections.last().lines.append({line.left(equals), line.mid(equals + 1)});
    }
    return text;
}
