/*
 * Copies a text to the output in one left-to-right pass and puts a mask over the values of secret
 * keys, both in whole JSON documents and in free text with pieces of JSON in it. Scan::run walks
 * the free text and hands over to readValue at a bracket that looks like JSON or at a quoted
 * string followed by a colon; readValue returns once that one value has ended. Both work on the
 * same positions, so replacements must be made in text order, and the free text before a value
 * must be shown before the value is read. The rules are set on JsonMasker beforehand and apply to
 * the calls of mask that follow.
 */
#include "jsonmasker.h"

#include <vector>

class JsonMaskerPrivate
{
public:
    JsonMaskerPrivate(JsonMasker *owner, const JsonMasker::KeyRule &isSecret, const QString &mask)
        : q(owner)
        , isSecret(isSecret)
        , mask(mask)
    {
    }

    JsonMasker *q;
    JsonMasker::KeyRule isSecret;
    JsonMasker::ValueRule valueRule;
    JsonMasker::FreeTextRule freeTextRule;
    QString mask;
    // When set, a "{" starts JSON only if a quote or "}" comes next, and an unreadable string in
    // free text costs its line instead of the whole rest of the text.
    bool strict = false;
};

namespace {

bool isBlank(QChar c)
{
    // Just the four blanks that JSON allows between tokens. Any other kind of space counts as a
    // character that cannot stand there.
    return c == QLatin1Char(' ') || c == QLatin1Char('\t') || c == QLatin1Char('\n')
           || c == QLatin1Char('\r');
}

bool isDigit(QChar c)
{
    return c >= QLatin1Char('0') && c <= QLatin1Char('9');
}

int hexValue(QChar c)
{
    if (isDigit(c))
        return c.unicode() - '0';
    if (c >= QLatin1Char('a') && c <= QLatin1Char('f'))
        return c.unicode() - 'a' + 10;
    if (c >= QLatin1Char('A') && c <= QLatin1Char('F'))
        return c.unicode() - 'A' + 10;
    return -1;
}

// A string's contents as JSON writes them.
QString escaped(const QString &value)
{
    QString text;
    text.reserve(value.size());
    for (const QChar c : value) {
        switch (c.unicode()) {
        case '"':
            text += QLatin1String("\\\"");
            break;
        case '\\':
            text += QLatin1String("\\\\");
            break;
        case '\n':
            text += QLatin1String("\\n");
            break;
        case '\r':
            text += QLatin1String("\\r");
            break;
        case '\t':
            text += QLatin1String("\\t");
            break;
        default:
            if (c.unicode() < 0x20)
                text += QStringLiteral("\\u%1").arg(c.unicode(), 4, 16, QLatin1Char('0'));
            else
                text += c;
        }
    }
    return text;
}

// How far a token was read: to its end, to the end of the text before its end, or to a
// character that it cannot hold.
enum class Read { Whole, Cut, Broken };

// One pass over a text: the parts that need no change are copied in runs; `copied` is where the
// next run begins.
class Scan
{
public:
    Scan(const JsonMaskerPrivate &rules, const QString &text)
        : rules(rules)
        , text(text)
        , size(text.size())
    {
        out.reserve(size);
    }

    QString run();

private:
    struct Frame
    {
        bool object;
        // the member's key for an object, the key an array passes on to its elements
        QString key;
    };

    // What may come next. The two "OrEnd" states for a value and a key hold only right after an
    // opening bracket, which is why "[]" is read whole while "[1,]" breaks at its "]": after a
    // comma a value is due.
    enum class Need { Value, ValueOrEnd, Key, KeyOrEnd, Colon, CommaOrEnd };

    // reads one value at `pos`, with all it holds; false once the text is done with
    bool readValue(const QString &key, bool member);
    Read readString(int start, int *end, QString *decoded) const;
    Read readNumber(int start, int *end) const;
    Read readLiteral(int start, int *end, QLatin1String word) const;
    void skipBlanks();
    void replace(int from, int to, const QString &with);
    // the rest of the text from `from` is masked
    void fail(int from);
    // the text ends inside a value
    void cut();
    bool isSecret(const QString &key) const { return rules.isSecret && rules.isSecret(key); }
    void showString(const QString &key, int start, int end, const QString &value);
    bool beginsJson(int at) const;
    QString keyBefore(int from, int to) const;
    // the free text from `freeStart` up to `to` as the free-text rule shows it
    void showFreeText(int to);

    // Both the rules and the text are borrowed, so a Scan must not outlive either.
    const JsonMaskerPrivate &rules;
    const QString &text;
    const int size;
    QString out;
    int copied = 0;
    int pos = 0;
    int freeStart = 0;
    // while a secret value is read: where it begins, and how deep in `frames` it stands
    int secretStart = -1;
    // This is the flag for being inside a secret: -1 means outside, and secretStart then has no
    // meaning.
    int secretDepth = -1;
    std::vector<Frame> frames;
};

void Scan::skipBlanks()
{
    while (pos < size && isBlank(text.at(pos)))
        ++pos;
}

// Needs `from` at or after `copied`, since the untouched run between them is written first. In
// {"a":"pw"} the call for 6 to 8 writes the six characters up to and including the opening quote,
// then the new text, and the next run begins at the closing quote.
void Scan::replace(int from, int to, const QString &with)
{
    out += text.midRef(copied, from - copied);
    out += with;
    copied = to;
}

void Scan::fail(int from)
{
    // a secret's opening quote or bracket shows nothing of it
    if (secretDepth >= 0 && from > secretStart + 1)
        from = secretStart;
    // Moving both positions to the end stops the loops and keeps run() from adding the rest of the
    // text after the mask.
    out += text.midRef(copied, from - copied);
    out += rules.mask;
    copied = size;
    pos = size;
}

// Outside a secret, what was read so far stays visible, because run() still copies it: {"a":12
// comes out unchanged. Inside one, the mask goes back to where the secret began. A string without
// its closing quote does not come here; it goes to fail().
void Scan::cut()
{
    if (secretDepth >= 0)
        fail(secretStart);
    pos = size;
}

// `start` is the opening quote, and `end` is set past the closing one only when the result is
// Whole. `decoded` may be null when the contents are not wanted; after a failure it can hold the
// part decoded so far.
Read Scan::readString(int start, int *end, QString *decoded) const
{
    int i = start + 1;
    int run = i;
    while (i < size) {
        const QChar c = text.at(i);
        if (c == QLatin1Char('"')) {
            if (decoded)
                decoded->append(text.midRef(run, i - run));
            *end = i + 1;
            return Read::Whole;
        }
        // JSON allows no raw control character in a string, so a line break before the closing
        // quote ends the reading here.
        if (c.unicode() < 0x20)
            return Read::Broken;
        if (c != QLatin1Char('\\')) {
            ++i;
            continue;
        }
        if (decoded)
            decoded->append(text.midRef(run, i - run));
        if (i + 1 >= size)
            return Read::Cut;
        const QChar e = text.at(i + 1);
        QChar plain;
        switch (e.unicode()) {
        case '"':
        case '\\':
        case '/':
            plain = e;
            break;
        case 'b':
            plain = QLatin1Char('\b');
            break;
        case 'f':
            plain = QLatin1Char('\f');
            break;
        case 'n':
            plain = QLatin1Char('\n');
            break;
        case 'r':
            plain = QLatin1Char('\r');
            break;
        case 't':
            plain = QLatin1Char('\t');
            break;
        case 'u': {
            ushort unit = 0;
            for (int k = 0; k < 4; ++k) {
                if (i + 2 + k >= size)
                    return Read::Cut;
                const int digit = hexValue(text.at(i + 2 + k));
                if (digit < 0)
                    return Read::Broken;
                unit = ushort(unit * 16 + digit);
            }
            // the two halves of a surrogate pair come as two escapes, each one UTF-16 unit
            plain = QChar(unit);
            i += 4;
            break;
        }
        default:
            // the client's parser reads an escape it does not know as the character itself
            plain = e;
        }
        if (decoded)
            decoded->append(plain);
        i += 2;
        run = i;
    }
    return Read::Cut;
}

// Follows JSON's number grammar. Cut is returned only where a digit is still due at the end of the
// text, as in "-", "1." or "1e+"; a plain "12" there is Whole. The caller must pass a `start`
// inside the text.
Read Scan::readNumber(int start, int *end) const
{
    int i = start;
    const auto digits = [&] {
        const int from = i;
        while (i < size && isDigit(text.at(i)))
            ++i;
        return i - from;
    };
    if (text.at(i) == QLatin1Char('-'))
        ++i;
    // Nothing but a fraction or an exponent may follow a leading zero, so "012" ends after the
    // "0", and inside an object or array the "1" is then refused as neither comma nor closer.
    if (i < size && text.at(i) == QLatin1Char('0')) {
        ++i;
    } else if (digits() == 0) {
        return i == size ? Read::Cut : Read::Broken;
    }
    if (i < size && text.at(i) == QLatin1Char('.')) {
        ++i;
        if (digits() == 0)
            return i == size ? Read::Cut : Read::Broken;
    }
    if (i < size && (text.at(i) == QLatin1Char('e') || text.at(i) == QLatin1Char('E'))) {
        ++i;
        if (i < size && (text.at(i) == QLatin1Char('+') || text.at(i) == QLatin1Char('-')))
            ++i;
        if (digits() == 0)
            return i == size ? Read::Cut : Read::Broken;
    }
    *end = i;
    return Read::Whole;
}

// At the end of the text "tru" is Cut, while "trux" is Broken at its last letter. What follows a
// complete word is left for the caller to judge.
Read Scan::readLiteral(int start, int *end, QLatin1String word) const
{
    for (int k = 0; k < word.size(); ++k) {
        if (start + k >= size)
            return Read::Cut;
        if (text.at(start + k) != QLatin1Char(word.at(k)))
            return Read::Broken;
    }
    *end = start + word.size();
    return Read::Whole;
}

void Scan::showString(const QString &key, int start, int end, const QString &value)
{
    if (!rules.valueRule)
        return;
    const QString shown = rules.valueRule(key, value);
    // The text is touched only when the rule changed the value. An unchanged string thus keeps its
    // own escapes, for example "\/", which would otherwise come out as "/". The quotes stay
    // outside the replaced range.
    if (shown != value)
        replace(start + 1, end - 1, escaped(shown));
}

// Keeps open objects and arrays in `frames` instead of calling itself, so deep nesting does not
// use up the call stack. On true, `pos` is just past the value; on false, it is at the end of the
// text. `member` tells a key that belongs directly to the value from one an array merely passes on
// to its elements.
bool Scan::readValue(const QString &firstKey, bool firstIsMember)
{
    Need need = Need::Value;
    QString key = firstKey;
    bool member = firstIsMember;
    frames.clear();
    while (true) {
        skipBlanks();
        if (pos >= size) {
            cut();
            return false;
        }
        const QChar c = text.at(pos);
        bool valueEnded = false;
        switch (need) {
        case Need::ValueOrEnd:
            if (c == QLatin1Char(']')) {
                frames.pop_back();
                ++pos;
                valueEnded = true;
                break;
            }
            Q_FALLTHROUGH();
        case Need::Value: {
            const int start = pos;
            // Array elements are not asked about, since the array itself was already tested under
            // the same key. Inside a secret no further test is made: the outermost secret value
            // covers everything it holds.
            const bool secret = secretDepth < 0 && member && isSecret(key);
            if (secret) {
                secretStart = start;
                // The depth is noted before the value's own frame is pushed, so the depth is back
                // at this number exactly when the value has closed.
                secretDepth = int(frames.size());
            }
            if (c == QLatin1Char('{') || c == QLatin1Char('[')) {
                const bool object = c == QLatin1Char('{');
                frames.push_back({object, key});
                member = false;
                ++pos;
                need = object ? Need::KeyOrEnd : Need::ValueOrEnd;
                break;
            }
            int end = start;
            Read read;
            QString value;
            bool isString = false;
            bool holdsNothing = false;
            if (c == QLatin1Char('"')) {
                isString = true;
                read = readString(start, &end, secretDepth < 0 ? &value : nullptr);
                // Cut and Broken are treated alike for a string, even under a key that is not
                // secret: without its closing quote there is no telling where its contents stop,
                // so all after the opening quote is masked.
                if (read != Read::Whole) {
                    fail(start + 1);
                    return false;
                }
                // Only the two quotes were read. An empty string, like true, false and null, is
                // left visible even under a secret key.
                holdsNothing = end == start + 2;
            } else if (c == QLatin1Char('-') || isDigit(c)) {
                read = readNumber(start, &end);
            } else if (c == QLatin1Char('t')) {
                read = readLiteral(start, &end, QLatin1String("true"));
                holdsNothing = true;
            } else if (c == QLatin1Char('f')) {
                read = readLiteral(start, &end, QLatin1String("false"));
                holdsNothing = true;
            } else if (c == QLatin1Char('n')) {
                read = readLiteral(start, &end, QLatin1String("null"));
                holdsNothing = true;
            } else {
                read = Read::Broken;
            }
            if (read == Read::Cut) {
                cut();
                return false;
            }
            if (read == Read::Broken) {
                fail(start);
                return false;
            }
            if (secret) {
                // A string keeps its quotes around the mask, while a number is replaced whole.
                // With the mask ***, "pw" becomes "***" and 1234 becomes a bare ***.
                if (!holdsNothing)
                    replace(isString ? start + 1 : start, isString ? end - 1 : end, rules.mask);
                // Ends the secret here, so that the check for objects and arrays at the bottom of
                // the loop does not replace the same value again.
                secretDepth = -1;
            } else if (isString && secretDepth < 0) {
                showString(key, start, end, value);
            }
            pos = end;
            valueEnded = true;
            break;
        }
        case Need::KeyOrEnd:
            if (c == QLatin1Char('}')) {
                frames.pop_back();
                ++pos;
                valueEnded = true;
                break;
            }
            Q_FALLTHROUGH();
        case Need::Key: {
            if (c != QLatin1Char('"')) {
                fail(pos);
                return false;
            }
            int end = pos;
            QString name;
            // Inside a secret the name is not decoded and `key` becomes empty, which does no harm
            // because neither rule is asked there.
            const Read read = readString(pos, &end, secretDepth < 0 ? &name : nullptr);
            if (read != Read::Whole) {
                fail(pos + 1);
                return false;
            }
            key = name;
            member = true;
            pos = end;
            need = Need::Colon;
            break;
        }
        case Need::Colon:
            if (c != QLatin1Char(':')) {
                fail(pos);
                return false;
            }
            ++pos;
            need = Need::Value;
            break;
        case Need::CommaOrEnd: {
            // The reference is dead once the frame is popped, so the closer is worked out first
            // and only the comma branch reads the frame afterwards.
            const Frame &frame = frames.back();
            const QChar closer = frame.object ? QLatin1Char('}') : QLatin1Char(']');
            if (c == closer) {
                frames.pop_back();
                ++pos;
                valueEnded = true;
            } else if (c == QLatin1Char(',')) {
                ++pos;
                need = frame.object ? Need::Key : Need::Value;
                // In an array the next element gets the array's key, so the value rule sees the
                // same key for each string of a list. In an object the next name overwrites it.
                key = frame.key;
                member = false;
            } else {
                fail(pos);
                return false;
            }
            break;
        }
        }
        if (!valueEnded)
            continue;
        // Closes a secret object or array. For {"pw":["a","b"]} the depth is 1 at the "[", 2
        // inside the array and 1 again after the "]", so the list is replaced together with its
        // brackets.
        if (secretDepth >= 0 && int(frames.size()) == secretDepth) {
            replace(secretStart, pos, rules.mask);
            secretDepth = -1;
        }
        if (frames.empty())
            return true;
        need = Need::CommaOrEnd;
        key = frames.back().key;
        member = false;
    }
}

bool isKeyCharacter(QChar c)
{
    return c.isLetterOrNumber() || c == QLatin1Char('_') || c == QLatin1Char('-')
           || c == QLatin1Char('.');
}

// A text that a string's decoded value holds and that the masking reads again as JSON.
bool holdsJsonStart(const QString &value)
{
    return value.contains(QLatin1Char('{')) || value.contains(QLatin1Char('['));
}

bool Scan::beginsJson(int at) const
{
    const QChar c = text.at(at);
    if (c != QLatin1Char('{') && c != QLatin1Char('['))
        return false;
    // Without strict starts any "{" is taken for JSON, and if none follows, the rest of the text
    // is masked. With them "${HOME}" stays free text, because an "H" follows the brace.
    if (c == QLatin1Char('{') && !rules.strict)
        return true;
    int next = at + 1;
    while (next < size && isBlank(text.at(next)))
        ++next;
    // The text ends before the bracket shows what it holds: a brace still counts as JSON, a square
    // bracket does not.
    if (next >= size)
        return c == QLatin1Char('{');
    const QChar n = text.at(next);
    if (c == QLatin1Char('{'))
        return n == QLatin1Char('"') || n == QLatin1Char('}');
    // An array of objects; an array of strings is left to the free text, as a shell's test
    // ("[ "$X" = y ]") and a subscript ("env["KEY"]=v") are.
    return n == QLatin1Char('{');
}

// The name that the free text names right before `to`, as "password=" or "Token: " write it,
// quotes and all; empty when the text before `to` ends otherwise.
QString Scan::keyBefore(int from, int to) const
{
    // Works backwards: for password = "x" it steps over the blank, the "=" and the blank before
    // that, then collects letters down to the start of the name. Blanks after the sign may include
    // line breaks; those before it may not. `from` keeps the search within free text that has not
    // been shown yet.
    int i = to;
    while (i > from && isBlank(text.at(i - 1)))
        --i;
    if (i == from || (text.at(i - 1) != QLatin1Char('=') && text.at(i - 1) != QLatin1Char(':')))
        return QString();
    --i;
    while (i > from && (text.at(i - 1) == QLatin1Char(' ') || text.at(i - 1) == QLatin1Char('\t')))
        --i;
    int end = i;
    while (end > from
           && (text.at(end - 1) == QLatin1Char('"') || text.at(end - 1) == QLatin1Char('\'')))
        --end;
    int begin = end;
    while (begin > from && isKeyCharacter(text.at(begin - 1)))
        --begin;
    return text.mid(begin, end - begin);
}

// The mark moves on even when there is no rule or nothing changed, so no stretch is given to the
// rule twice. It has to run before any replacement further right.
void Scan::showFreeText(int to)
{
    if (rules.freeTextRule && to > freeStart) {
        const QStringRef run = text.midRef(freeStart, to - freeStart);
        const QString shown = rules.freeTextRule(run);
        if (shown != run)
            replace(freeStart, to, shown);
    }
    freeStart = to;
}

QString Scan::run()
{
    while (pos < size) {
        const QChar c = text.at(pos);
        if (beginsJson(pos)) {
            const QString key = keyBefore(freeStart, pos);
            showFreeText(pos);
            // After a false return the pass is over. Moving `freeStart` to the end keeps the rest
            // of the text from being given to the free-text rule below.
            if (!readValue(key, !key.isEmpty())) {
                freeStart = size;
                break;
            }
            freeStart = pos;
            continue;
        }
        if (c != QLatin1Char('"')) {
            ++pos;
            continue;
        }
        // A string in free text: a member when a colon follows it, as in a piece of a record.
        const int start = pos;
        int end = start;
        QString value;
        if (readString(start, &end, &value) != Read::Whole) {
            // a file's quote may stand alone, and its line is read as a line
            if (rules.strict) {
                // The quote and the rest of its line stay part of the free text, as `freeStart`
                // does not move, and scanning goes on at the line break.
                pos = text.indexOf(QLatin1Char('\n'), start);
                if (pos < 0)
                    pos = size;
                continue;
            }
            showFreeText(start);
            fail(start + 1);
            break;
        }
        pos = end;
        skipBlanks();
        if (pos < size && text.at(pos) == QLatin1Char(':')) {
            showFreeText(start);
            ++pos;
            // The colon settles it: a value must follow. In a line such as "Error": oops the "o"
            // cannot begin one, and everything from there on is masked.
            if (!readValue(value, true)) {
                freeStart = size;
                break;
            }
            freeStart = pos;
            continue;
        }
        pos = end;
        // A secret's string stays in the free text, whose rule masks all after the name to the
        // line's end: a shell joins "pw"1 into one word. A string without a name is read as JSON
        // only where it holds some.
        const QString key = keyBefore(freeStart, start);
        const bool secret = !key.isEmpty() && isSecret(key);
        // Skipping leaves `freeStart` where it is, so the string reaches the free-text rule later
        // together with the text around it. Without such a rule each string is handled below.
        if (rules.freeTextRule && (secret || (key.isEmpty() && !holdsJsonStart(value))))
            continue;
        showFreeText(start);
        if (secret) {
            // An empty secret string has nothing to cover and stays as it is.
            if (end > start + 2)
                replace(start + 1, end - 1, rules.mask);
        } else {
            showString(key, start, end, value);
        }
        freeStart = end;
    }
    // Skipped when the output already accounts for the whole text, as after fail(), which has
    // written the mask for the rest.
    if (copied < size) {
        showFreeText(size);
        out += text.midRef(copied);
    }
    return out;
}

} // namespace

JsonMasker::JsonMasker(const KeyRule &isSecret, const QString &mask)
    : d(new JsonMaskerPrivate(this, isSecret, mask))
{
}

JsonMasker::~JsonMasker() = default;

// The rule gets a string's decoded contents with its key and returns what to show; it is not asked
// about secret values. Its result is escaped again before it is written.
void JsonMasker::setValueRule(const ValueRule &rule)
{
    d->valueRule = rule;
}

void JsonMasker::setFreeTextRule(const FreeTextRule &rule)
{
    d->freeTextRule = rule;
}

void JsonMasker::setStrictStarts(bool strict)
{
    d->strict = strict;
}

QString JsonMasker::mask(const QString &text) const
{
    // Each call has its own Scan, so no position or open secret carries over from one text to the
    // next.
    return Scan(*d, text).run();
}
