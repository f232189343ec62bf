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
//   quotes around the mask, a number, true, false, an array or an object becomes the mask bare.
//   An empty string and null hold nothing and stay.
// - Every other string value, of a member or of an array (which passes on its member's key), is
//   shown as the value rule gives it, written back JSON-escaped where the rule changed it.
// - Where the JSON cannot be read to its end (a string that never closes, a character that no
//   JSON holds there), everything from that place to the end of the text becomes the mask: what
//   is not understood is not shown. A text cut outside a string keeps what was read; a secret
//   value that the cut left open is masked.
class JsonMasker
{
public:
    using KeyRule = std::function<bool(const QString &key)>;
    using ValueRule = std::function<QString(const QString &key, const QString &value)>;

    JsonMasker(const KeyRule &isSecret, const QString &mask);
    ~JsonMasker();

    // The text shown for a string value that no secret key holds, given its key and its decoded
    // value; without a rule the value stays as it is.
    void setValueRule(const ValueRule &rule);

    QString mask(const QString &text) const;

private:
    const std::unique_ptr<JsonMaskerPrivate> d;
};

#endif // JSONMASKER_H
