#ifndef JSONMASKER_H
#define JSONMASKER_H

#include <QString>

#include <functional>
#include <memory>

class JsonMaskerPrivate;

// Masks the values of secret members in a text that holds JSON, as a request's or a reply's dump
// does: free text (a URL, headers, "Cookie found: ") with JSON objects and members in it. The
// JSON is read as a JSON parser reads it, in one pass over the characters: strings of any length,
// keys compared with their escapes decoded ("\u0074oken" is "token"), nesting of any depth.
//
// - A member whose key is secret has its whole value masked whatever its type: a string keeps its
//   quotes around the mask, a number, an array or an object becomes the mask bare. An empty
//   string, true, false and null can hold no secret and stay, for support reads its flags.
// - Every other string value, of a member or of an array (which passes on its member's key), is
//   shown as the value rule gives it, written back JSON-escaped where the rule changed it.
// - Where the JSON cannot be read to its end (a string that never closes, a character that no
//   JSON holds there), everything from that place to the end of the text becomes the mask: what
//   is not understood is not shown. A text cut outside a string keeps what was read; a secret
//   value that the cut left open is masked.
// - JSON begins at a "{" (with strict starts only one that a member's quote or its "}" follows)
//   and at a "[" that an object's "{" follows. A string in the free text that a colon
//   follows is a member. A JSON value right after "name=" or "name:" in the free text is that
//   name's value; so is a string, which with a free-text rule stays in the free text when the
//   name is secret, and when there is no name and it holds no "{" or "[".
// - The free text, all that is no JSON value, member or string, is shown as the free-text rule
//   gives it, a run at a time.
class JsonMasker
{
public:
    using KeyRule = std::function<bool(const QString &key)>;
    using ValueRule = std::function<QString(const QString &key, const QString &value)>;
    using FreeTextRule = std::function<QString(const QStringRef &text)>;

    JsonMasker(const KeyRule &isSecret, const QString &mask);
    ~JsonMasker();

    // The text shown for a string value that no secret key holds, given its key and its decoded
    // value; without a rule the value stays as it is.
    void setValueRule(const ValueRule &rule);
    // The text shown for a run of free text; without a rule it stays as it is.
    void setFreeTextRule(const FreeTextRule &rule);
    // Whether JSON begins only at a "{" that reads as an object's start: a file's scripts
    // hold "${HOME}", which a dump's text does not.
    void setStrictStarts(bool strict);

    QString mask(const QString &text) const;

private:
    const std::unique_ptr<JsonMaskerPrivate> d;
};

#endif // JSONMASKER_H
