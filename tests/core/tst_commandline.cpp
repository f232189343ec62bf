/*
 * Runs the client's option parser, URL records and environment readers on tables of inputs and
 * compares each result, error code and text with the row's. Command-line rows pass through a
 * writable argument vector into one parse helper, which returns the parser object together with
 * its error text and the arguments it left over. The argument-hiding test adds a second pass: it
 * parses the kept copy and the starred originals and compares the two outcomes. The slots share
 * process-wide state, namely the locale codec, the environment and the loaded language, so the
 * codec is set before the first row and environment rows begin by unsetting their variable.
 */
#include "commandline.h"
#include "environment.h"
#include "localization.h"

#include <QTextCodec>
#include <QtTest>

#include <functional>
#include <memory>
#include <vector>

// Lets a function object travel in a QVariant, which the "reader" column of the environment table
// needs. The declaration has to stand at global scope and ahead of the code that uses the type
// with addColumn and QFETCH.
Q_DECLARE_METATYPE(std::function<QString()>)

// The option parser and the environment readers give the start-up its parameters; the two URL
// records read what a clicked link, the command line and DNS hand the client; the
// start-up and the broker search act on their error codes, so each code is pinned here.

class TestCommandLine : public QObject
{
    Q_OBJECT

private slots:
    // QtTest runs this slot first, then the test slots in the order they are declared. A slot
    // named with _data fills the table for the slot of the same name and is not a test itself.
    void initTestCase();
    void parseAndProcess_data();
    void parseAndProcess();
    void everyParseStartsAfresh();
    void keptArguments_data();
    void keptArguments();
    void workplaceUrl_data();
    void workplaceUrl();
    void serverUrl_data();
    void serverUrl();
    void errorTextFollowsTheLanguage();
    void valuesAndBothReadings();
    void environment_data();
    void environment();
    void environmentReadsAtEachCall();
};

namespace {

// What the parser makes of one command line.
struct Parsed
{
    // The return value of parseAndProcess, kept beside the error text so that a test can check
    // that the two agree.
    bool ok = false;
    QString error;
    // What still stands in the argument vector after the parser has taken out its options, without
    // the program's name.
    QStringList left;
    // Read by the tests after parse() has returned and its argument vector is gone, so the values
    // in it must not point into the argument bytes.
    CommandLine line;
};

// A program's argument vector as main() gets it, the program's name first and a null last,
// over bytes of its own that the code under test may overwrite.
struct ArgumentVector
{
    // The non-const data() detaches each byte array from the row's shared copy, so code that
    // overwrites an argument changes storage and not the expected values in the test table. argv
    // points into storage, so storage must stay unchanged and alive while the pointers are in use.
    explicit ArgumentVector(const QList<QByteArray> &arguments)
    {
        storage.push_back("selvarine-client");
        for (const QByteArray &argument : arguments)
            storage.push_back(argument);
        for (QByteArray &argument : storage)
            argv.push_back(argument.data());
        argv.push_back(nullptr);
    }
    // Counts the program's name but not the closing null, as argc does: for one argument "-d" it
    // gives 2 while argv holds 3 pointers.
    int count() const { return int(storage.size()); }

    std::vector<QByteArray> storage;
    std::vector<char *> argv;
};

std::unique_ptr<Parsed> parse(const QList<QByteArray> &arguments)
{
    ArgumentVector vector(arguments);
    int argc = vector.count();
    char **pointer = vector.argv.data();

    auto parsed = std::make_unique<Parsed>();
    parsed->ok = parsed->line.parseAndProcess(&argc, &pointer);
    parsed->error = parsed->line.getErrorString();
    // Starts at 1 to skip the program's name. The bytes are decoded with the locale codec, so
    // initTestCase must have set it for non-ASCII arguments to compare equal.
    for (int i = 1; i < argc; ++i)
        parsed->left << QString::fromLocal8Bit(pointer[i]);
    return parsed;
}

} // namespace

// The codec is process-wide. Without it, the row with a Cyrillic user name would depend on the
// locale of the machine that runs the test.
void TestCommandLine::initTestCase()
{
    // the argument bytes are read in the locale's encoding
    QTextCodec::setCodecForLocale(QTextCodec::codecForName("UTF-8"));
    QCoreApplication::setApplicationName(QStringLiteral("Selvarine Client"));
}

// An empty "error" means that the line must parse. A key absent from "fields" stands for the
// getter's default, so a row names just what its arguments set. For a failing row the fields and
// the leftovers are not compared.
void TestCommandLine::parseAndProcess_data()
{
    QTest::addColumn<QList<QByteArray>>("arguments");
    QTest::addColumn<QString>("error");
    // "debug", "timeout" (-1 when none), "lang", "auth", "name", "password", "workplace",
    // "protocol", "url"
    QTest::addColumn<QVariantMap>("fields");
    QTest::addColumn<QStringList>("left");

    using Args = QList<QByteArray>;
    QTest::newRow("nothing") << Args{} << "" << QVariantMap{} << QStringList{};
    QTest::newRow("debug, short") << Args{"-d"} << "" << QVariantMap{{"debug", true}}
                                  << QStringList{};
    QTest::newRow("debug, long") << Args{"--debug"} << "" << QVariantMap{{"debug", true}}
                                 << QStringList{};
    // Mixes the two spellings, "--option value" and "--option=value". Options disappear from the
    // vector together with their values, so the URL is the one argument left.
    QTest::newRow("every value") << Args{"--timeout",
                                         "45",
                                         "--lang=ru",
                                         "--user-auth",
                                         "corp",
                                         "--user-name=anna",
                                         "--user-password",
                                         "canary-pw-4d1e",
                                         "--workplace-name=Office",
                                         "--protocol",
                                         "RDP",
                                         "daas://h/T/S"}
                                 << ""
                                 << QVariantMap{{"timeout", 45},
                                                {"lang", "ru"},
                                                {"auth", "corp"},
                                                {"name", "anna"},
                                                {"password", "canary-pw-4d1e"},
                                                {"workplace", "Office"},
                                                {"protocol", "RDP"},
                                                {"url", "daas://h/T/S"}}
                                 << QStringList{"daas://h/T/S"};
    QTest::newRow("user name in UTF-8 bytes")
        << Args{"--user-name", QStringLiteral("Анна Ёлкина").toUtf8()} << ""
        << QVariantMap{{"name", QStringLiteral("Анна Ёлкина")}} << QStringList{};
    QTest::newRow("the later occurrence wins")
        << Args{"--lang=en", "--user-name=first", "--lang", "ru", "--user-name=second"} << ""
        << QVariantMap{{"lang", "ru"}, {"name", "second"}} << QStringList{};
    // A second free argument is no error. It is ignored for the URL but stays in the vector.
    QTest::newRow("two free arguments: the first is the URL")
        << Args{"https://one.test", "https://two.test"} << ""
        << QVariantMap{{"url", "https://one.test"}}
        << QStringList{"https://one.test", "https://two.test"};
    QTest::newRow("options after the URL")
        << Args{"https://one.test", "-d"} << ""
        << QVariantMap{{"debug", true}, {"url", "https://one.test"}}
        << QStringList{"https://one.test"};
    // what a desktop entry hands over after "--" is the URL, never an option
    QTest::newRow("after --, options are text")
        << Args{"--", "--user-password=canary-pw-77aa"} << ""
        << QVariantMap{{"url", "--user-password=canary-pw-77aa"}}
        << QStringList{"--", "--user-password=canary-pw-77aa"};
    // The "--" drops out here because a plain argument follows it. In the row before, it stays in
    // the vector because the text after it begins with a dash. The URL is found in both cases.
    QTest::newRow("after --, a URL")
        << Args{"--", "https://one.test"} << "" << QVariantMap{{"url", "https://one.test"}}
        << QStringList{"https://one.test"};
    // The prefix chooses the number base: 0x1E is 16 + 14 = 30.
    QTest::newRow("hexadecimal time-out")
        << Args{"--timeout=0x1E"} << "" << QVariantMap{{"timeout", 30}} << QStringList{};
    // A leading zero means octal, so 010 is 8 and not 10.
    QTest::newRow("octal time-out")
        << Args{"--timeout=010"} << "" << QVariantMap{{"timeout", 8}} << QStringList{};
    // Zero is a value the user may give, and must be told apart from no time-out at all.
    QTest::newRow("no time-out") << Args{"--timeout=0"} << "" << QVariantMap{{"timeout", 0}}
                                 << QStringList{};

    // Shared by the two rows whose value is not a whole number: "12abc" is refused rather than cut
    // to 12, and an empty value does not count as an absent option.
    const QString bad = QStringLiteral("Cannot parse integer value '%1' for --timeout");
    QTest::newRow("time-out with letters")
        << Args{"--timeout", "12abc"} << bad.arg("12abc") << QVariantMap{} << QStringList{};
    QTest::newRow("empty time-out")
        << Args{"--timeout="} << bad.arg("") << QVariantMap{} << QStringList{};
    // This value is a proper integer, so it passes the number check and fails the sign check,
    // which has its own wording.
    QTest::newRow("negative time-out")
        << Args{"--timeout=-1"}
        << "Value '-1' for --timeout out of range. Value must be positive or equal to 0."
        << QVariantMap{} << QStringList{};
    // Too large for a 32-bit int, whose maximum is 2147483647, but still within a 64-bit long. The
    // row for a value beyond long expects the same wording.
    QTest::newRow("time-out beyond int")
        << Args{"--timeout=99999999999"} << "Integer value '99999999999' for --timeout out of range"
        << QVariantMap{} << QStringList{};
    // the time-out goes on as milliseconds in an int: what does not fit there is refused
    QTest::newRow("longest time-out")
        << Args{"--timeout=2147483"} << "" << QVariantMap{{"timeout", 2147483}} << QStringList{};
    // 2147484 s is 2147484000 ms, 353 above the largest int, and would wrap to -2147483296. One
    // second less gives 2147483000, which still fits.
    QTest::newRow("time-out whose milliseconds wrap negative")
        << Args{"--timeout", "2147484"} << "Integer value '2147484' for --timeout out of range"
        << QVariantMap{} << QStringList{};
    // 4294968 s is 4294968000 ms, which would wrap to 704. The result is positive, so a check for
    // a negative product would miss it; the limit has to be tested on the seconds.
    QTest::newRow("time-out whose milliseconds wrap small")
        << Args{"--timeout=4294968"} << "Integer value '4294968' for --timeout out of range"
        << QVariantMap{} << QStringList{};
    // 21 digits overflow even a 64-bit long, so the number conversion itself reports the overflow.
    QTest::newRow("time-out beyond long")
        << Args{"--timeout=999999999999999999999"}
        << "Integer value '999999999999999999999' for --timeout out of range" << QVariantMap{}
        << QStringList{};
    QTest::newRow("unknown option")
        << Args{"--bogus"} << "Unknown option --bogus" << QVariantMap{} << QStringList{};
    QTest::newRow("missing value") << Args{"--user-name"} << "Missing argument for --user-name"
                                   << QVariantMap{} << QStringList{};
    // A valid --version earlier on the line does not rescue it: the unknown option still makes the
    // whole parse fail.
    QTest::newRow("version after a bad option fails")
        << Args{"--version", "--bogus"} << "Unknown option --bogus" << QVariantMap{}
        << QStringList{};
}

void TestCommandLine::parseAndProcess()
{
    QFETCH(QList<QByteArray>, arguments);
    QFETCH(QString, error);
    QFETCH(QVariantMap, fields);
    QFETCH(QStringList, left);

    const std::unique_ptr<Parsed> parsed = parse(arguments);
    const CommandLine &line = parsed->line;
    // The row's error text doubles as the expected outcome, so success with a message, or failure
    // without one, fails here or at the text comparison below.
    QCOMPARE(parsed->ok, error.isEmpty());
    QCOMPARE(line.isParsed(), parsed->ok);
    QCOMPARE(parsed->error, error);
    // A refused line promises nothing here about its values; everyParseStartsAfresh checks that
    // they are cleared.
    if (!parsed->ok)
        return;
    QCOMPARE(parsed->left, left);
    QCOMPARE(line.isDebug(), fields.value("debug", false).toBool());
    QVERIFY(!line.isVersion());
    // The getter returns 0 both for "--timeout=0" and for no time-out, so this flag is what
    // separates the two.
    QCOMPARE(line.hasNetworkTimeoutSec(), fields.contains("timeout"));
    QCOMPARE(line.getNetworkTimeoutSec(), fields.value("timeout", 0).toInt());
    QCOMPARE(line.getLanguage(), fields.value("lang").toString());
    QCOMPARE(line.getUserAuth(), fields.value("auth").toString());
    QCOMPARE(line.getUserName(), fields.value("name").toString());
    QCOMPARE(line.getUserPassword(), fields.value("password").toString());
    QCOMPARE(line.getWorkplaceName(), fields.value("workplace").toString());
    QCOMPARE(line.getProtocol(), fields.value("protocol").toString());
    const QString url = fields.value("url").toString();
    // Both records keep the same argument text, whichever of them can make sense of it.
    QCOMPARE(line.getUrlWorkplace().text, url);
    QCOMPARE(line.getUrlServer().text, url);
    // With no URL argument the records hold -1, meaning that nothing was read. Parsing an empty
    // string would give 1, "Invalid format.", so the two cases stay distinct.
    if (url.isEmpty()) {
        QCOMPARE(line.getUrlWorkplace().error, -1);
        QCOMPARE(line.getUrlServer().error, -1);
    } else {
        // read both ways, as the parsers read it alone
        QCOMPARE(line.getUrlWorkplace().error, CommandLine::UrlWorkplace::parse(url).error);
        QCOMPARE(line.getUrlServer().error, CommandLine::UrlServer::parse(url).error);
    }
}

// Stars replace secret bytes one for one, so no argument changes its length: the 12 bytes of
// "T-canary-4e1" become 12 stars. "left" is therefore the caller's memory after hiding, not the
// parser's leftovers as in the table above. An empty "url" means that the row has no free
// argument.
void TestCommandLine::keptArguments_data()
{
    QTest::addColumn<QList<QByteArray>>("arguments");
    // what the process's own argument memory holds afterwards
    QTest::addColumn<QList<QByteArray>>("left");
    // the URL argument the parser reads from the kept copy
    QTest::addColumn<QString>("url");
    using Args = QList<QByteArray>;
    QTest::newRow("workplace URL") << Args{"daass://broker.corp.test/T-canary-4e1/S-canary-9b2"}
                                   << Args{"daass://broker.corp.test/************/************"}
                                   << "daass://broker.corp.test/T-canary-4e1/S-canary-9b2";
    // Scheme, host and port stay readable and the slashes keep their places. Each path piece is
    // starred, "site" included, and the last one together with its query and fragment:
    // "S2?api_versions=6.1#x" becomes 21 stars.
    QTest::newRow("port, path, query and upper-case scheme")
        << Args{"DAAS://10.0.0.5:8443/site/T1/S2?api_versions=6.1#x"}
        << Args{"DAAS://10.0.0.5:8443/****/**/*********************"}
        << "DAAS://10.0.0.5:8443/site/T1/S2?api_versions=6.1#x";
    // The three bytes of "u:p" are starred as one run, colon included, while the "@" and the host
    // remain.
    QTest::newRow("user information")
        << Args{"daas://u:p@host/T/S"} << Args{"daas://***@host/*/*"} << "daas://u:p@host/T/S";
    // A "--" in front does not shield a workplace URL from hiding, and the time-out's value is
    // left as it was.
    QTest::newRow("after options and --")
        << Args{"-d", "--timeout", "5", "--", "daass://h/T/S"}
        << Args{"-d", "--timeout", "5", "--", "daass://h/*/*"} << "daass://h/T/S";
    // A separate value is starred whole; in the joined form the stars begin after the equals sign,
    // so the option can still be recognised.
    QTest::newRow("password option, two forms")
        << Args{"--user-password", "pw-1", "--user-password=pw-22", "https://h"}
        << Args{"--user-password", "****", "--user-password=*****", "https://h"} << "https://h";
    // after "--" it is the URL argument, not an option
    QTest::newRow("password option after --")
        << Args{"--", "--user-password", "https://h"} << Args{"--", "--user-password", "https://h"}
        << "--user-password";
    // every spelling GLib reads: the group's name, or any start of it, in front
    QTest::newRow("password option with its group's name")
        << Args{"--server-user-password=pw-1", "--server-user-password", "pw-22",
                "--s-user-password=x"}
        << Args{"--server-user-password=****", "--server-user-password", "*****",
                "--s-user-password=*"}
        << "";
    // GLib takes "--" after an option with a value for that value and reads on
    QTest::newRow("-- as a value, password after it")
        << Args{"--lang", "--", "--user-password", "pw-333", "https://h"}
        << Args{"--lang", "--", "--user-password", "******", "https://h"} << "https://h";
    // Whatever follows the password option is its value, even "--debug" or "--". That second "--"
    // therefore does not end the options, and "-d" is the user name rather than the debug flag.
    QTest::newRow("password looking like an option or --")
        << Args{"--user-password", "--debug", "--user-password", "--", "--user-name", "-d"}
        << Args{"--user-password", "*******", "--user-password", "**", "--user-name", "-d"} << "";
    // The first equals sign ends the option's name, so "a=b" is a password of three bytes. The
    // empty password leaves nothing to star and, as the later occurrence, is the one the parser
    // reports.
    QTest::newRow("equals sign in the password, empty password")
        << Args{"--user-password=a=b", "--user-password="}
        << Args{"--user-password=***", "--user-password="} << "";
    // Here the text "--user-password" is the value of --user-name and of --lang. A scan that
    // matched the text alone would wrongly star "--timeout=3" after it.
    QTest::newRow("other options' values stay")
        << Args{"--user-name", "--user-password", "--timeout=3", "--lang", "--user-password"}
        << Args{"--user-name", "--user-password", "--timeout=3", "--lang", "--user-password"} << "";
    // An https address does not have a workplace scheme, so its path is not hidden, and the bare
    // word "daas" is not a URL.
    QTest::newRow("server URL and other text stay")
        << Args{"https://broker/T/S", "--user-name", "daas"}
        << Args{"https://broker/T/S", "--user-name", "daas"} << "https://broker/T/S";
}

// The secrets leave the process's argument memory, which other users can read, while the option
// parser and the application read the whole arguments from the kept copy.
void TestCommandLine::keptArguments()
{
    QFETCH(QList<QByteArray>, arguments);
    QFETCH(QList<QByteArray>, left);
    QFETCH(QString, url);
    ArgumentVector vector(arguments);
    // A second name for the pointers handed to the constructor below, used to look at the caller's
    // memory after the hiding.
    const std::vector<char *> &argv = vector.argv;

    // Construction both copies the arguments and stars the originals in place, so the loop below
    // has to come after it.
    CommandLine::KeptArguments kept(vector.count(), vector.argv.data());
    QList<QByteArray> own;
    QList<QByteArray> read;
    for (int i = 1; i < kept.count(); ++i) {
        own << QByteArray(argv[size_t(i)]);
        read << QByteArray(kept.values()[i]);
    }
    QCOMPARE(own, left);
    QCOMPARE(read, arguments);
    // The copy ends with a null pointer as main()'s vector does, which keeps it usable by code
    // that stops at the null instead of counting.
    QVERIFY(!kept.values()[kept.count()]);

    CommandLine line;
    // Working copies again: the parser lowers the count and may move the pointer, while the kept
    // arguments hold their own.
    int count = kept.count();
    char **values = kept.values();
    QVERIFY(line.parseAndProcess(&count, &values));
    QCOMPARE(line.getUrlWorkplace().text, url);

    // What was overwritten is what the parser takes for the password: it reads the overwritten
    // arguments as the same options with the password's bytes starred.
    const std::unique_ptr<Parsed> hidden = parse(own);
    QVERIFY(hidden->ok);
    // Compared in bytes because the stars count bytes, not characters. When the option occurs
    // twice the later value counts: "pw-1" followed by "pw-22" must appear as five stars. Without
    // a password both sides are empty.
    const QByteArray password = line.getUserPassword().toLocal8Bit();
    QCOMPARE(hidden->line.getUserPassword().toLocal8Bit(), QByteArray(password.size(), '*'));
    QCOMPARE(hidden->line.getUserName(), line.getUserName());
    QCOMPARE(hidden->line.getLanguage(), line.getLanguage());
    QCOMPARE(hidden->line.isDebug(), line.isDebug());
    // The parser lowered count when it read the kept copy, so this compares the free arguments of
    // both readings, the program's name taken off.
    QCOMPARE(hidden->left.size(), count - 1);
}

// One parser object is used three times, for a good line, a bad one and an empty one, so that a
// value or an error carried over from an earlier parse would show up.
void TestCommandLine::everyParseStartsAfresh()
{
    QByteArray program("selvarine-client"), name("--user-name=anna"), debug("-d"),
        url("https://h.test"), bogus("--bogus");
    CommandLine line;
    {
        // Each block builds its own pointer array because the parser rearranges the one it gets.
        // argc leaves out the closing null.
        char *argv[] = {program.data(), name.data(), debug.data(), url.data(), nullptr};
        int argc = 4;
        char **pointer = argv;
        QVERIFY(line.parseAndProcess(&argc, &pointer));
        QCOMPARE(line.getUserName(), QStringLiteral("anna"));
    }
    {
        char *argv[] = {program.data(), bogus.data(), nullptr};
        int argc = 2;
        char **pointer = argv;
        QVERIFY(!line.parseAndProcess(&argc, &pointer));
    }
    // The failed parse must have dropped the name, the flag and the URL of the first one; -1 shows
    // that no URL is held, rather than the old one.
    QVERIFY(line.getUserName().isEmpty());
    QVERIFY(!line.isDebug());
    QCOMPARE(line.getUrlServer().error, -1);
    {
        char *argv[] = {program.data(), nullptr};
        int argc = 1;
        char **pointer = argv;
        QVERIFY(line.parseAndProcess(&argc, &pointer));
        // A successful parse also clears the message that the bad option left behind.
        QVERIFY(line.getErrorString().isEmpty());
    }
}

// The codes follow the order of the checks: 1 format, 2 scheme missing, 3 scheme unsupported, 4
// host, 5 path missing, 6 path pieces, 0 for success. With an error the pieces stay empty, even a
// host that could be read. canBeWorkplaceUrl is true once the scheme is right, so it holds for 0
// and for 4 to 6.
void TestCommandLine::workplaceUrl_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("error");
    QTest::addColumn<QString>("errorText");
    QTest::addColumn<QString>("scheme");
    QTest::addColumn<QString>("host");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("siteUri");
    QTest::addColumn<QString>("ticket");
    QTest::addColumn<QString>("scrambler");
    QTest::addColumn<QStringList>("apiVersions");
    QTest::addColumn<int>("port");
    QTest::addColumn<bool>("canBeWorkplaceUrl");

    const QStringList none;
    // The last two path pieces are the ticket and the scrambler, and what precedes them is the
    // path. "daass" becomes https, "portal" gains a leading slash, and "4.0,6.1,,5.0" loses its
    // empty piece and is sorted from the highest version down.
    QTest::newRow("full")
        << "daass://host:8443/site/T123/S456?api_versions=4.0,6.1,,5.0&site_uri=portal" << 0 << ""
        << "https"
        << "host"
        << "site"
        << "/portal"
        << "T123"
        << "S456" << QStringList{"6.1", "5.0", "4.0"} << 8443 << true;
    // Two pieces are the minimum, which leaves the path empty. A port of -1 is QUrl's way of
    // saying that the address has none.
    QTest::newRow("no path pieces") << "daas://host/T/S" << 0 << ""
                                    << "http"
                                    << "host"
                                    << ""
                                    << ""
                                    << "T"
                                    << "S" << none << -1 << true;
    // The slash at the end does not count as a further, empty piece; otherwise "S" would be taken
    // for the ticket.
    QTest::newRow("trailing slash") << "daas://host/T/S/" << 0 << ""
                                    << "http"
                                    << "host"
                                    << ""
                                    << ""
                                    << "T"
                                    << "S" << none << -1 << true;
    // Scheme and host are compared and stored in lower case, and a site that already begins with a
    // slash does not get a second one.
    QTest::newRow("upper-case scheme, deep path")
        << "DAASS://Broker.Test/a/b/T/S?site_uri=/vdi" << 0 << ""
        << "https"
        << "broker.test"
        << "a/b"
        << "/vdi"
        << "T"
        << "S" << none << -1 << true;
    // The site is decoded before its leading slash is looked for: "%2Fmy%20site" becomes "/my
    // site", not "//my site".
    QTest::newRow("percent-encoded host and site")
        << "daas://bro%6Ber.test/T/S?site_uri=%2Fmy%20site" << 0 << ""
        << "http"
        << "broker.test"
        << ""
        << "/my site"
        << "T"
        << "S" << none << -1 << true;
    // Equal versions are not merged: "5" and "5.0" both remain, in the order given, behind 6.0.1.
    QTest::newRow("api versions with empty pieces")
        << "daas://h/T/S?api_versions=,,5,,6.0.1,5.0," << 0 << ""
        << "http"
        << "h"
        << ""
        << ""
        << "T"
        << "S" << QStringList{"6.0.1", "5", "5.0"} << -1 << true;
    QTest::newRow("one piece") << "daas://host/S" << 6 << "Wrong path."
                               << ""
                               << ""
                               << ""
                               << ""
                               << ""
                               << "" << none << -1 << true;
    // Unlike the slash at the end, a doubled slash does leave an empty piece, and an empty ticket
    // is refused just as a missing one is.
    QTest::newRow("empty ticket") << "daas://host//S" << 6 << "Wrong path."
                                  << ""
                                  << ""
                                  << ""
                                  << ""
                                  << ""
                                  << "" << none << -1 << true;
    QTest::newRow("no path") << "daas://host" << 5 << "Path is not set."
                             << ""
                             << ""
                             << ""
                             << ""
                             << ""
                             << "" << none << -1 << true;
    // The third slash already begins the path, so the host is empty. The scheme was right, so the
    // text still counts as a possible workplace URL.
    QTest::newRow("no host") << "daas:///T/S" << 4 << "Host is not set."
                             << ""
                             << ""
                             << ""
                             << ""
                             << ""
                             << "" << none << -1 << true;
    QTest::newRow("server scheme") << "https://host" << 3 << "Unsupported scheme \"https\"."
                                   << ""
                                   << ""
                                   << ""
                                   << ""
                                   << ""
                                   << "" << none << -1 << false;
    QTest::newRow("no scheme") << "host/path" << 2 << "Scheme is not set."
                               << ""
                               << ""
                               << ""
                               << ""
                               << ""
                               << "" << none << -1 << false;
    // The space in the host and the port above 65535 make the text unreadable as a URL, so even
    // its "daas" beginning does not count.
    QTest::newRow("invalid") << "daas://ho st:99999/T/S" << 1 << "Invalid format."
                             << ""
                             << ""
                             << ""
                             << ""
                             << ""
                             << "" << none << -1 << false;
    QTest::newRow("empty") << "" << 1 << "Invalid format."
                           << ""
                           << ""
                           << ""
                           << ""
                           << ""
                           << "" << none << -1 << false;
}

void TestCommandLine::workplaceUrl()
{
    QFETCH(QString, text);
    QFETCH(int, error);

    const CommandLine::UrlWorkplace record = CommandLine::UrlWorkplace::parse(text);
    QCOMPARE(record.text, text);
    QCOMPARE(record.error, error);
    // noTr() gives the untranslated text, so the comparison does not depend on the language loaded
    // at the time.
    QTEST(record.errorText.noTr(), "errorText");
    // the detail is the text itself, with every error and only then
    QCOMPARE(record.detail.noTr(), error ? text : QString());
    QTEST(record.scheme, "scheme");
    QTEST(record.host, "host");
    QTEST(record.path, "path");
    QTEST(record.siteUri, "siteUri");
    QTEST(record.ticket, "ticket");
    QTEST(record.scrambler, "scrambler");
    QTEST(record.apiVersions, "apiVersions");
    // The port comes straight from the QUrl and is compared for accepted texts; in the error rows
    // the -1 is a filler.
    if (error == 0)
        QTEST(record.url.port(), "port");
    QTEST(record.canBeWorkplaceUrl(), "canBeWorkplaceUrl");
}

// The codes mean the same as for workplace URLs but end at 4, because a server address needs no
// path.
void TestCommandLine::serverUrl_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("error");
    QTest::addColumn<QString>("errorText");

    QTest::newRow("https") << "https://host" << 0 << "";
    QTest::newRow("http with port and path") << "http://broker.test:8080/vdi" << 0 << "";
    QTest::newRow("scheme in any case") << "HTTPS://host" << 0 << "";
    QTest::newRow("encoded host") << "https://bro%6Ber.test" << 0 << "";
    QTest::newRow("no host") << "https://" << 4 << "Host is not set.";
    // The two records accept different schemes: this text is valid as a workplace URL and gives 3
    // here.
    QTest::newRow("workplace scheme") << "daas://host/T/S" << 3 << "Unsupported scheme \"daas\".";
    QTest::newRow("ftp") << "ftp://host" << 3 << "Unsupported scheme \"ftp\".";
    QTest::newRow("no scheme") << "host/path" << 2 << "Scheme is not set.";
    QTest::newRow("bad port") << "https://host:99999" << 1 << "Invalid format.";
    QTest::newRow("empty") << "" << 1 << "Invalid format.";
}

void TestCommandLine::serverUrl()
{
    QFETCH(QString, text);
    QFETCH(int, error);

    const CommandLine::UrlServer record = CommandLine::UrlServer::parse(text);
    QCOMPARE(record.text, text);
    QCOMPARE(record.error, error);
    QTEST(record.errorText.noTr(), "errorText");
    QCOMPARE(record.detail.noTr(), error ? text : QString());
    QCOMPARE(record.url, QUrl(text, QUrl::TolerantMode));
}

// The record is made before either language is loaded, and one and the same record then answers in
// Russian and in English. This works because it keeps the message and its argument and translates
// at each tr() call. The languages have to be registered before load() can find them.
void TestCommandLine::errorTextFollowsTheLanguage()
{
    Localization::getInstance()->init();
    Localization::getInstance()->registerInfo({QStringLiteral("en"), QStringLiteral("English"),
                                               QStringLiteral(":/translations/client-qt_en.qm")});
    Localization::getInstance()->registerInfo({QStringLiteral("ru"), QStringLiteral("Русский"),
                                               QStringLiteral(":/translations/client-qt_ru.qm")});
    const CommandLine::UrlServer record = CommandLine::UrlServer::parse(QStringLiteral("ftp://h"));
    QVERIFY(Localization::getInstance()->load(QStringLiteral("ru")));
    QCOMPARE(record.errorText.tr(), QStringLiteral("Неподдерживаемая схема \"ftp\"."));
    // the detail is the user's own text in every language
    QCOMPARE(record.detail.tr(), QStringLiteral("ftp://h"));
    QVERIFY(Localization::getInstance()->load(QStringLiteral("en")));
    QCOMPARE(record.errorText.tr(), QStringLiteral("Unsupported scheme \"ftp\"."));
}

void TestCommandLine::valuesAndBothReadings()
{
    // A parser that has read nothing reports -1 in both records, the same as a command line
    // without a URL.
    const CommandLine empty;
    QVERIFY(empty.getUserName().isEmpty());
    QCOMPARE(empty.getUrlServer().error, -1);
    QCOMPARE(empty.getUrlWorkplace().error, -1);
    QVERIFY(!empty.getUrlWorkplace().canBeWorkplaceUrl());

    // This constructor takes the values directly, without parsing options, in the order user-auth,
    // user name, password, workplace, protocol, URL. Five of the six are plain strings, so the
    // distinct values below would reveal two that were swapped.
    const CommandLine line(QStringLiteral("ldap"), QStringLiteral("anna"),
                           QStringLiteral("canary-pw-1c2d"), QStringLiteral("Office"),
                           QStringLiteral("RDP"), QStringLiteral("daas://broker.test/T/S"));
    QCOMPARE(line.getUserAuth(), QStringLiteral("ldap"));
    QCOMPARE(line.getUserName(), QStringLiteral("anna"));
    QCOMPARE(line.getUserPassword(), QStringLiteral("canary-pw-1c2d"));
    QCOMPARE(line.getWorkplaceName(), QStringLiteral("Office"));
    QCOMPARE(line.getProtocol(), QStringLiteral("RDP"));
    // one argument, read both ways
    QCOMPARE(line.getUrlWorkplace().error, 0);
    // The server reading refuses the scheme that the workplace reading accepts, so at most one of
    // the two codes is 0 for a given scheme.
    QCOMPARE(line.getUrlServer().error, 3);
    QCOMPARE(line.getUrlServer().text, QStringLiteral("daas://broker.test/T/S"));
}

// Pairs each variable's name with the function that reads it, wrapped in one common type so that a
// single test body can serve them all.
void TestCommandLine::environment_data()
{
    QTest::addColumn<QByteArray>("variable");
    QTest::addColumn<std::function<QString()>>("reader");
    QTest::newRow("SLVN_VDI_URL") << QByteArray("SLVN_VDI_URL")
                                  << std::function<QString()>(&Environment::getUrl);
    QTest::newRow("SLVN_USER_AUTH")
        << QByteArray("SLVN_USER_AUTH") << std::function<QString()>(&Environment::getAuth);
    QTest::newRow("SLVN_USER_NAME")
        << QByteArray("SLVN_USER_NAME") << std::function<QString()>(&Environment::getUsername);
    QTest::newRow("SLVN_USER_PASSWORD")
        << QByteArray("SLVN_USER_PASSWORD") << std::function<QString()>(&Environment::getPassword);
    QTest::newRow("SLVN_LANG") << QByteArray("SLVN_LANG")
                               << std::function<QString()>(&Environment::getLanguage);
    QTest::newRow("SLVN_RDS_GATEWAYHOSTNAME")
        << QByteArray("SLVN_RDS_GATEWAYHOSTNAME")
        << std::function<QString()>(&Environment::getRdsGatewayHostName);
    QTest::newRow("SLVN_RDP_SIGN_SHA256")
        << QByteArray("SLVN_RDP_SIGN_SHA256")
        << std::function<QString()>(&Environment::getRDPSignSHA256);
    // The time-out is read as plain text at this level; the test even sets it to a value that is
    // not a number and expects it back unchanged.
    QTest::newRow("SLVN_TIMEOUT") << QByteArray("SLVN_TIMEOUT")
                                  << std::function<QString()>(&Environment::getNetworkTimeout);
    // the flag, as text for the table
    QTest::newRow("SLVN_DEBUG") << QByteArray("SLVN_DEBUG") << std::function<QString()>([] {
        return Environment::isDebugEnabled() ? QStringLiteral("set") : QString();
    });
}

// Set, unset and set empty, each read at the moment of the call.
void TestCommandLine::environment()
{
    QFETCH(QByteArray, variable);
    QFETCH(std::function<QString()>, reader);
    const bool flag = variable == "SLVN_DEBUG";

    // Starts from an unset variable, so a value inherited from the shell that runs the test cannot
    // affect the row.
    qunsetenv(variable.constData());
    QVERIFY(reader().isEmpty());
    // For the other variables a null string marks "not set". The time-out is held to being empty
    // and no more, and the flag's text comes from the table's own lambda.
    if (!flag && variable != "SLVN_TIMEOUT")
        QVERIFY(reader().isNull());

    // The value contains the variable's name, so a reader that looked at the wrong variable would
    // fail, and a non-ASCII word, so a wrong decoding would too.
    const QString value = QStringLiteral("Ёлка-%1").arg(QString::fromLatin1(variable));
    qputenv(variable.constData(), value.toUtf8());
    QCOMPARE(reader(), flag ? QStringLiteral("set") : value);

    // an empty value is set all the same: for the flag that is what counts
    qputenv(variable.constData(), QByteArray());
    // QString compares null and empty as equal, so this line accepts either for a variable that is
    // set but empty.
    QCOMPARE(reader(), flag ? QStringLiteral("set") : QString());
    qunsetenv(variable.constData());
    QVERIFY(reader().isEmpty());
}

// Changes a variable between two calls of the same reader, so a value cached at the first call
// would fail the second comparison.
void TestCommandLine::environmentReadsAtEachCall()
{
    qunsetenv("SLVN_VDI_URL");
    QVERIFY(Environment::getUrl().isNull());
    qputenv("SLVN_VDI_URL", "https://one.test");
    QCOMPARE(Environment::getUrl(), QStringLiteral("https://one.test"));
    qputenv("SLVN_VDI_URL", "https://two.test");
    QCOMPARE(Environment::getUrl(), QStringLiteral("https://two.test"));
    // Three different letters joined in a fixed order: a mix-up between the readers would give
    // another text than "anp".
    qputenv("SLVN_USER_AUTH", "a");
    qputenv("SLVN_USER_NAME", "n");
    qputenv("SLVN_USER_PASSWORD", "p");
    QCOMPARE(Environment::getAuth() + Environment::getUsername() + Environment::getPassword(),
             QStringLiteral("anp"));
    qunsetenv("SLVN_USER_PASSWORD");
    QVERIFY(Environment::getPassword().isNull());
}

// Supplies main(), which creates the application object before the slots run.
QTEST_MAIN(TestCommandLine)
#include "tst_commandline.moc"
