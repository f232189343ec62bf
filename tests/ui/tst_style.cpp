/*
 * Checks a family of Qt style classes that fill brace placeholders in style sheet templates and
 * put the results on widgets. The text tests compare filled strings, colours and composed
 * templates with literal values. The widget tests build small trees, let the style work on them
 * and read back the sheet, the palette, rendered pixels or a count of polish calls. A theme
 * travels as a string from a data function to its test, which turns it into a style object there.
 * The template tests share a table of getters and a global list of parse warnings, which must be
 * emptied before a widget is polished.
 */
#include "style.h"
#include "styledark.h"
#include "stylelight.h"

#include <QtTest>
#include <QtWidgets>

#include <functional>
#include <memory>

namespace {

// An id other than "light" or "dark" falls through to the plain base class. The "base" row of
// fill_data relies on that. A misspelt theme would not be reported here but would show up later as
// empty templates and transparent colours.
std::unique_ptr<Style> makeStyle(const QString &id)
{
    if (id == QLatin1String("light"))
        return std::make_unique<StyleLight>();
    if (id == QLatin1String("dark"))
        return std::make_unique<StyleDark>();
    return std::make_unique<Style>();
}

using Getter = QString (Style::*)() const;

// The table drives the template tests, so a class added here is picked up by baseStyle and
// templatesAreComplete without further work. templatesParse then also needs a factory for it. The
// member pointers belong to Style, so one entry serves the base class and both themes.
const QList<QPair<QString, Getter>> &getters()
{
    static const QList<QPair<QString, Getter>> list = {
        {"QLabel", &Style::getQLabel},
        {"QPushButton", &Style::getQPushButton},
        {"QCheckBox", &Style::getQCheckBox},
        {"QRadioButton", &Style::getQRadioButton},
        {"QToolButton", &Style::getQToolButton},
        {"QLineEdit", &Style::getQLineEdit},
        {"QTextEdit", &Style::getQTextEdit},
        {"QPlainTextEdit", &Style::getQPlainTextEdit},
        {"QComboBox", &Style::getQComboBox},
        {"QSpinBox", &Style::getQSpinBox},
        {"QWidget", &Style::getQWidget},
        {"QFrame", &Style::getQFrame},
        {"QStackedWidget", &Style::getQStackedWidget},
        {"QGroupBox", &Style::getQGroupBox},
        {"QScrollBar", &Style::getQScrollBar},
        {"QHeaderView", &Style::getQHeaderView},
        {"QMenu", &Style::getQMenu},
        {"QTabWidget", &Style::getQTabWidget},
        {"QTreeView", &Style::getQTreeView},
    };
    return list;
}

// An unknown class gives a readable text instead of an empty string. A comparison with it then
// fails visibly and cannot match a widget that simply has no sheet.
QString templateOf(const Style &style, const QString &className)
{
    for (const auto &entry : getters()) {
        // The extra parentheses in the call are required, because a function call binds tighter
        // than the .* operator.
        if (entry.first == className)
            return (style.*entry.second)();
    }
    return QStringLiteral("no getter for %1").arg(className);
}

// Counts how often the style is asked to polish a widget: a widget left alone is not.
class CountingStyle : public QProxyStyle
{
public:
    // The proxy takes ownership of the Fusion style. A named base keeps the widget tests from
    // depending on the desktop's default style.
    CountingStyle()
        : QProxyStyle(QStyleFactory::create(QStringLiteral("Fusion")))
    {
    }
    // Once a widget has a sheet, Qt wraps its style in an internal style sheet style that passes
    // polish on to this one. Setting a new sheet on a polished widget therefore raises the
    // counter. The using declaration below keeps the palette and application overloads of polish
    // visible, which this override would otherwise hide.
    void polish(QWidget *widget) override
    {
        ++polished;
        QProxyStyle::polish(widget);
    }
    using QProxyStyle::polish;
    int polished = 0;
};

// Has to be global: a Qt message handler is a plain function and gets no pointer through which a
// test could hand it a list.
QStringList parseWarnings;

// Replaces the current handler while it is installed, so a message that does not match is dropped
// and not printed. The match is case-sensitive and fits Qt's "Could not parse ..." warnings about
// style sheets.
void collectParseWarnings(QtMsgType type, const QMessageLogContext &, const QString &message)
{
    if (type == QtWarningMsg && message.contains(QLatin1String("parse")))
        parseWarnings << message;
}

} // namespace

// Qt Test runs the private slots as tests. A slot ending in _data is not a test itself: it fills
// the table for the slot of the same name, which then runs once per row.
class TestStyle : public QObject
{
    Q_OBJECT

private slots:
    void fill_data();
    void fill();
    void colors_data();
    void colors();
    void designColors_data();
    void designColors();
    void baseStyle();
    void templatesAreComplete_data();
    void templatesAreComplete();
    void templatesParse_data();
    void templatesParse();
    void composedTemplates();
    void allInOrder();
    void setStyle_data();
    void setStyle();
    void updateTemplate_data();
    void updateTemplate();
    void sameSheetIsNotSetAgain();
    void sheetOfUnshownWidgetTakesEffectWhenShown();
    void restyleRecursiveEndsAsBothPasses_data();
    void restyleRecursiveEndsAsBothPasses();
    void setStyleRecursiveExclusions();
    void updateTemplateRecursiveExclusions();
    void itemDelegates();
    void dynamicPropertyNeedsRepolish();
    void selectedTreeRowReadable_data();
    void selectedTreeRowReadable();
    void comboBoxWarning_data();
    void comboBoxWarning();
};

void TestStyle::fill_data()
{
    QTest::addColumn<QString>("theme");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("expected");

    QTest::newRow("light highlight") << "light"
                                     << "{C_Highlight} {C_HighlightedText}"
                                     << "#ff00aaff #ffffffff";
    QTest::newRow("dark highlight") << "dark"
                                    << "{C_Highlight} {C_HighlightedText}"
                                    << "#ff00aaff #ff02020e";
    QTest::newRow("light id and font") << "light"
                                       << "{Id}/{F_Family}/{F_PixelSize}"
                                       << "light/PT Vemra Fact/12";
    QTest::newRow("dark id and font") << "dark"
                                      << "{Id}/{F_Family}/{F_PixelSize}"
                                      << "dark/PT Vemra Fact/12";
    QTest::newRow("light gradient")
        << "light"
        << "{DC_GradientStart} {DC_GradientStop} {DC_GradientForeground}"
        << "#ff00aaff #ff006699 #ffffffff";
    QTest::newRow("dark gradient") << "dark"
                                   << "{DC_GradientStart} {DC_GradientStop} {DC_GradientForeground}"
                                   << "#ff4f4c7d #ff0c0b2c #ffffffff";
    // Each occurrence must be replaced, and the text between them, here " x ", must survive.
    QTest::newRow("repeated placeholder") << "dark"
                                          << "{C_Base}{C_Base} x {C_Base}"
                                          << "#ff02020e#ff02020e x #ff02020e";
    // Only exact names count. Lower case, a space before the brace or an unknown name leaves the
    // text as it was, so ordinary braces in a sheet are not damaged. The expected text is
    // therefore the same as the input.
    QTest::newRow("other brace words stay")
        << "light"
        << "{widgetClass} {SB_SIZE} {c_base} {C_Base } {C_Colour11} {ID}"
        << "{widgetClass} {SB_SIZE} {c_base} {C_Base } {C_Colour11} {ID}";
    QTest::newRow("no placeholder") << "light"
                                    << "QLabel { color: red; }"
                                    << "QLabel { color: red; }";
    QTest::newRow("empty") << "dark"
                           << ""
                           << "";
    // Only text is replaced here and no resource is opened. The id turns one template path into a
    // different icon folder for each theme.
    QTest::newRow("resource path") << "dark"
                                   << ":/theme/{Id}/dialog_ok_black.svg"
                                   << ":/theme/dark/dialog_ok_black.svg";
    // The expected values of the two rows built from this string stand in the same order as the
    // lists in colors_data, so a changed colour has to be updated in both places.
    const QString all = "{C_Foreground} {C_Foreground_Disabled} {C_Background} {C_Base} "
                        "{C_HighlightedText} {C_Highlight} {C_Link} {C_Warning} {C_WarningAlt} "
                        "{C_Focus} {C_Frame}";
    // "{C_Foreground}" is a prefix of "{C_Foreground_Disabled}" in name only: braces delimit.
    QTest::newRow("light colours") << "light" << all
                                   << "#ff000000 #ffc2c2c2 #fff5f5f5 #ffffffff #ffffffff "
                                      "#ff00aaff #ff00aaff #ffec5757 #ffba3d3d #ff00aaff #ff909090";
    QTest::newRow("dark colours") << "dark" << all
                                  << "#ffffffff #ff4f4c7d #ff0c0b2c #ff02020e #ff02020e "
                                     "#ff00aaff #ff00aaff #ffec5757 #ffba3d3d #ff00aaff #ff909090";
    // The base class has an empty id and a transparent colour, so {Id} becomes nothing and
    // {C_Base} becomes #00000000. The DC_ placeholder stays in the text, since the base class does
    // not fill design colours.
    QTest::newRow("base theme: no values") << "base"
                                           << "{Id}|{C_Base}|{DC_GradientStart}"
                                           << "|#00000000|{DC_GradientStart}";
}

void TestStyle::fill()
{
    QFETCH(QString, theme);
    QFETCH(QString, text);
    QFETCH(QString, expected);
    const std::unique_ptr<Style> style = makeStyle(theme);
    QCOMPARE(style->fill(text), expected);
}

void TestStyle::colors_data()
{
    QTest::addColumn<QString>("theme");
    // An int column can also carry values outside the enum, which the last three rows need.
    QTest::addColumn<int>("color");
    QTest::addColumn<QString>("expected");

    // The position in the list is the numeric value of the enum, so reordering Style::Color would
    // break these rows. The format is #AARRGGBB.
    const QStringList light = {"#ff000000", "#ffc2c2c2", "#fff5f5f5", "#ffffffff",
                               "#ffffffff", "#ff00aaff", "#ff00aaff", "#ffec5757",
                               "#ffba3d3d", "#ff00aaff", "#ff909090"};
    const QStringList dark = {"#ffffffff", "#ff4f4c7d", "#ff0c0b2c", "#ff02020e",
                              "#ff02020e", "#ff00aaff", "#ff00aaff", "#ffec5757",
                              "#ffba3d3d", "#ff00aaff", "#ff909090"};
    // The bound comes from the light list only, so both lists must have the same length. With
    // eleven entries this gives rows "light 0" to "light 10" and as many for dark.
    for (int color = 0; color < light.size(); ++color) {
        QTest::addRow("light %d", color) << "light" << color << light.at(color);
        QTest::addRow("dark %d", color) << "dark" << color << dark.at(color);
    }
    // Index 11 is the first past the end and -1 lies before the start. Both must yield a fully
    // transparent colour and must not read outside the table.
    QTest::newRow("light 11") << "light" << 11 << "#00000000";
    QTest::newRow("dark 11") << "dark" << 11 << "#00000000";
    QTest::newRow("dark -1") << "dark" << -1 << "#00000000";
}

void TestStyle::colors()
{
    QFETCH(QString, theme);
    QFETCH(int, color);
    QFETCH(QString, expected);
    const std::unique_ptr<Style> style = makeStyle(theme);
    QCOMPARE(style->getColorHex(static_cast<Style::Color>(color)), expected);
    // QColor reads eight hex digits as alpha, red, green, blue. So #ff4f4c7d is opaque, #00000000
    // equals Qt::transparent, and the text getter and the colour getter are held to the same
    // value.
    QCOMPARE(style->getColor(static_cast<Style::Color>(color)), QColor(expected));
}

void TestStyle::designColors_data()
{
    QTest::addColumn<QString>("theme");
    QTest::addColumn<int>("color");
    QTest::addColumn<QString>("expected");

    // Entries 8 to 10 are the gradient's start, stop and foreground. They match what fill_data
    // expects for the DC_ placeholders, for example #ff00aaff, #ff006699 and #ffffffff in the
    // light theme.
    const QStringList light = {"#ff00aaff", "#ffec5757", "#ffba3d3d", "#ffffffff",
                               "#fff5f5f5", "#ffc2c2c2", "#ff909090", "#ff000000",
                               "#ff00aaff", "#ff006699", "#ffffffff"};
    const QStringList dark = {"#ff00aaff", "#ffec5757", "#ffba3d3d", "#ff02020e",
                              "#ff0c0b2c", "#ff4f4c7d", "#ff909090", "#ffffffff",
                              "#ff4f4c7d", "#ff0c0b2c", "#ffffffff"};
    for (int color = 0; color < light.size(); ++color) {
        QTest::addRow("light %d", color) << "light" << color << light.at(color);
        QTest::addRow("dark %d", color) << "dark" << color << dark.at(color);
    }
    // One past the last design colour: the same transparent fallback as for the ordinary colours.
    QTest::newRow("light 11") << "light" << 11 << "#00000000";
    QTest::newRow("dark 11") << "dark" << 11 << "#00000000";
}

void TestStyle::designColors()
{
    QFETCH(QString, theme);
    QFETCH(int, color);
    QFETCH(QString, expected);
    StyleDark dark;
    StyleLight light;
    // DesignColor is declared in StyleLight, so makeStyle's Style pointer is not used here.
    // StyleDark derives from StyleLight, which lets one pointer type serve both themes.
    StyleLight *style = theme == QLatin1String("dark") ? &dark : &light;
    QCOMPARE(style->getDesignColorHex(static_cast<StyleLight::DesignColor>(color)), expected);
}

void TestStyle::baseStyle()
{
    const Style style;
    QVERIFY(style.getId().isEmpty());
    QVERIFY(style.getName().isEmpty());
    QCOMPARE(style.getColor(Style::Base), QColor(Qt::transparent));
    QCOMPARE(style.getFontFamily(), QApplication::font().family());
    // A font set in points reports a pixel size of -1 through QFont. QFontInfo gives the size
    // actually resolved, which is what the style has to return.
    QCOMPARE(style.getFontPixelSize(), QFontInfo(QApplication::font()).pixelSize());
    for (const auto &entry : getters())
        QVERIFY2((style.*entry.second)().isEmpty(), qPrintable(entry.first));
    QVERIFY(style.all().isEmpty());

    const StyleLight light;
    const StyleDark dark;
    QCOMPARE(light.getId(), QStringLiteral("light"));
    QCOMPARE(dark.getId(), QStringLiteral("dark"));
    QCOMPARE(light.getName(), QStringLiteral("Light"));
    QCOMPARE(dark.getName(), QStringLiteral("Dark"));
    // The empty template is the reason why templatesAreComplete_data leaves QWidget out.
    QVERIFY(light.getQWidget().isEmpty());
}

void TestStyle::templatesAreComplete_data()
{
    QTest::addColumn<QString>("theme");
    QTest::addColumn<QString>("className");
    // Two themes times the 18 classes left without QWidget make 36 rows, named for instance "dark
    // QMenu".
    for (const QString &theme : QStringList{"light", "dark"}) {
        for (const auto &entry : getters()) {
            if (entry.first != QLatin1String("QWidget"))
                QTest::addRow("%s %s", qPrintable(theme), qPrintable(entry.first))
                    << theme << entry.first;
        }
    }
}

// Every placeholder is filled and every builder word replaced; the template names its class.
void TestStyle::templatesAreComplete()
{
    QFETCH(QString, theme);
    QFETCH(QString, className);
    const std::unique_ptr<Style> style = makeStyle(theme);
    const QString text = templateOf(*style, className);
    // Matches braces that hold nothing but letters and underscores, such as a leftover {C_Base} or
    // {widgetClass}. A normal rule block does not match, because it contains spaces, colons or
    // line breaks.
    const QRegularExpression placeholder(QStringLiteral("\\{[A-Za-z_]+\\}"));
    QVERIFY2(!placeholder.match(text).hasMatch(), qPrintable(placeholder.match(text).captured()));
    // Reads as "a light path implies the light theme"; the next check is its mirror image. A
    // template without any icon path passes both.
    QVERIFY(!text.contains(QLatin1String(":/theme/light/")) || theme == QLatin1String("light"));
    QVERIFY(!text.contains(QLatin1String(":/theme/dark/")) || theme == QLatin1String("dark"));
    // Asks for a rule on the bare class name, not only on a state or sub-control of it. The text
    // is cut to 200 characters to keep the failure message short.
    QVERIFY2(text.contains(className + QLatin1String(" {")), qPrintable(text.left(200)));
    // Catches a block lost or left open while templates are joined. Whether Qt accepts the result
    // is left to templatesParse.
    QCOMPARE(text.count(QLatin1Char('{')), text.count(QLatin1Char('}')));
}

void TestStyle::templatesParse_data()
{
    // addColumn and addRow work on the table of the test about to run, so another test's data
    // function can be called like any other function to get the same rows.
    templatesAreComplete_data();
}

// Qt drops a style sheet that does not parse, with a warning, and the widget keeps the default
// look: every template must parse when a widget of its class is polished with it.
void TestStyle::templatesParse()
{
    QFETCH(QString, theme);
    QFETCH(QString, className);
    const std::unique_ptr<Style> style = makeStyle(theme);
    QWidget window;
    // Needs an entry for each class in getters() apart from QWidget. The lambdas pass on the
    // parent, so the window deletes the widget at the end of the row.
    static const QHash<QString, std::function<QWidget *(QWidget *)>> factories = {
        {"QLabel", [](QWidget *p) { return new QLabel(p); }},
        {"QPushButton", [](QWidget *p) { return new QPushButton(p); }},
        {"QCheckBox", [](QWidget *p) { return new QCheckBox(p); }},
        {"QRadioButton", [](QWidget *p) { return new QRadioButton(p); }},
        {"QToolButton", [](QWidget *p) { return new QToolButton(p); }},
        {"QLineEdit", [](QWidget *p) { return new QLineEdit(p); }},
        {"QTextEdit", [](QWidget *p) { return new QTextEdit(p); }},
        {"QPlainTextEdit", [](QWidget *p) { return new QPlainTextEdit(p); }},
        {"QComboBox", [](QWidget *p) { return new QComboBox(p); }},
        {"QSpinBox", [](QWidget *p) { return new QSpinBox(p); }},
        {"QFrame", [](QWidget *p) { return new QFrame(p); }},
        {"QStackedWidget", [](QWidget *p) { return new QStackedWidget(p); }},
        {"QGroupBox", [](QWidget *p) { return new QGroupBox(QStringLiteral("title"), p); }},
        {"QScrollBar", [](QWidget *p) { return new QScrollBar(p); }},
        {"QHeaderView", [](QWidget *p) { return new QHeaderView(Qt::Horizontal, p); }},
        {"QMenu", [](QWidget *p) { return new QMenu(p); }},
        {"QTabWidget", [](QWidget *p) { return new QTabWidget(p); }},
        {"QTreeView", [](QWidget *p) { return new QTreeView(p); }},
    };
    // Stops at a class that has a getter but no factory. Without this check the next line would
    // call an empty std::function, which throws.
    QVERIFY(factories.contains(className));
    QWidget *widget = factories.value(className)(&window);

    // The list outlives a row, so a warning left from an earlier template would fail this one too.
    parseWarnings.clear();
    const QtMessageHandler previous = qInstallMessageHandler(collectParseWarnings);
    widget->setStyleSheet(templateOf(*style, className));
    // A sheet is parsed when the widget is polished, not when it is set. Showing the window does
    // not show a QMenu child, which is a popup of its own, so the explicit polish and the grab
    // below are needed to cover that class as well.
    window.show();
    widget->ensurePolished();
    widget->grab();
    // Restored before the check, because a failing QVERIFY2 returns from the function at once and
    // would leave the collecting handler installed for the following tests.
    qInstallMessageHandler(previous);
    QVERIFY2(parseWarnings.isEmpty(), qPrintable(parseWarnings.join('\n')));
}

// Expected texts are derived from other templates by renaming the class, so the test pins how
// templates are built from one another and needs no copy of their full wording.
void TestStyle::composedTemplates()
{
    const StyleDark style;
    const QString lineEdit = style.getQLineEdit();
    QVERIFY(lineEdit.contains(style.getQScrollBar()));
    QVERIFY(lineEdit.contains(style.generalStyle(QStringLiteral("QLineEdit"))));
    QVERIFY(lineEdit.contains(style.focusStyle(QStringLiteral("QLineEdit"))));

    // text edits: the line-edit rules under their own name, scroll-bar rules included
    for (const QString &name : {QStringLiteral("QTextEdit"), QStringLiteral("QPlainTextEdit")}) {
        const QString text = templateOf(style, name);
        // replace changes the string in place, so it works on a copy and lineEdit stays usable for
        // the combo box and spin box checks below. A selector like QLineEdit:focus becomes
        // QTextEdit:focus.
        QCOMPARE(text, QString(lineEdit).replace(QLatin1String("QLineEdit"), name));
        QVERIFY(!text.contains(QLatin1String("QLineEdit")));
        QVERIFY(text.contains(name + QLatin1String(":focus {")));
        QVERIFY(text.contains(QLatin1String("QScrollBar::handle:vertical {")));
    }

    // combo boxes: the push-button rules under the non-editable selector
    const QString comboBox = style.getQComboBox();
    // After the renaming, a selector such as QPushButton:hover reads
    // QComboBox[editable="false"]:hover. It then applies only to combo boxes whose editable
    // property is false.
    const QString buttonRules =
        QString(style.getQPushButton())
            .replace(QLatin1String("QPushButton"), QLatin1String("QComboBox[editable=\"false\"]"));
    QVERIFY(comboBox.contains(buttonRules));
    QVERIFY(comboBox.contains(QLatin1String("QComboBox[editable=\"false\"][warning=true] {")));
    QVERIFY(comboBox.contains(
        QString(lineEdit).replace(QLatin1String("QLineEdit"), QLatin1String("QComboBox"))));
    // QComboBoxListView is Qt's own class for the popup list of a combo box, so the list needs
    // rules under that name.
    QVERIFY(comboBox.contains(style.generalStyle(QStringLiteral("QComboBoxListView"))));
    // No source name may survive the renaming. A rule still called QLineEdit would also reach the
    // editor inside an editable combo box, since a sheet applies to child widgets too.
    QVERIFY(!comboBox.contains(QLatin1String("QPushButton")));
    QVERIFY(!comboBox.contains(QLatin1String("QLineEdit")));

    QVERIFY(style.getQSpinBox().contains(
        QString(lineEdit).replace(QLatin1String("QLineEdit"), QLatin1String("QSpinBox"))));
    // Checks the position and not just the presence: between rules of equal weight the later one
    // wins, so the frame's rules must come first for the widget's own rules to override them.
    QVERIFY(style.getQStackedWidget().startsWith(
        QString(style.getQFrame())
            .replace(QLatin1String("QFrame"), QLatin1String("QStackedWidget"))));
    QVERIFY(
        style.getQStackedWidget().contains(QLatin1String("QStackedWidget {\n    border: none;")));
    QVERIFY(style.getQGroupBox().startsWith(
        QString(style.getQFrame()).replace(QLatin1String("QFrame"), QLatin1String("QGroupBox"))));
    // A sheet on a tree view also applies to its child widgets, so carrying the header rules
    // styles the header inside the tree.
    QVERIFY(style.getQTreeView().startsWith(style.getQHeaderView()));

    // the scroll-bar constants
    const QString scrollBar = style.getQScrollBar();
    // The checks include the line break and the four-space indentation, so reformatting a template
    // breaks them even if the look stays the same.
    QVERIFY(scrollBar.contains(QLatin1String("QScrollBar:horizontal {\n    height: 6px;")));
    QVERIFY(scrollBar.contains(QLatin1String("QScrollBar:vertical {\n    width: 6px;")));
    QVERIFY(scrollBar.contains(QLatin1String("border-radius: 2px;")));
    QVERIFY(scrollBar.contains(QLatin1String("min-width: 4px;")));
    QVERIFY(scrollBar.contains(QLatin1String("min-height: 4px;")));
    // Margins run top, right, bottom, left. A vertical bar 6px wide loses 1px on either side,
    // which leaves 4px, and the 2px radius is half of that.
    QVERIFY(scrollBar.contains(QLatin1String("margin: 4px 1px 4px 1px;")));

    // the builders
    const QString general = style.generalStyle(QStringLiteral("QFoo"));
    QVERIFY(general.contains(QLatin1String("QFoo {\n    font-family: \"PT Vemra Fact\";\n"
                                           "    font-size: 12px;\n    color: #ffffffff;")));
    QVERIFY(general.contains(QLatin1String("QFoo:disabled {\n    color: #ff4f4c7d;")));
    const QString focus = style.focusStyle(QStringLiteral("QFoo"));
    // The colour is the dark theme's {C_Frame} value. It applies on hover only to widgets whose
    // NoHover property is true.
    QVERIFY(
        focus.contains(QLatin1String("QFoo[NoHover=true]:hover {\n    border-color: #ff909090;")));
    QVERIFY(focus.contains(QLatin1String(
        "QFoo:focus {\n    border-color: #ff00aaff;\n    border-width: 2px;\n    padding: 3px;")));
}

void TestStyle::allInOrder()
{
    const StyleLight style;
    // The order matters because a type selector also matches subclasses. QFrame rules hit labels
    // and text edits too, so the frame must come before them for their own rules to win at equal
    // weight.
    QCOMPARE(style.all(),
             style.getQWidget() + style.getQFrame() + style.getQLabel() + style.getQPushButton()
                 + style.getQCheckBox() + style.getQRadioButton() + style.getQToolButton()
                 + style.getQLineEdit() + style.getQTextEdit() + style.getQPlainTextEdit()
                 + style.getQComboBox() + style.getQSpinBox() + style.getQGroupBox()
                 + style.getQScrollBar() + style.getQHeaderView() + style.getQTabWidget()
                 + style.getQStackedWidget() + style.getQTreeView());
    // QMenu is the only class in getters() that all() leaves out. A menu gets its sheet when it is
    // passed to setStyle itself.
    QVERIFY(!style.all().contains(QLatin1String("QMenu")));
}

namespace {

// Builds a small widget tree under `top` and returns the widget that setStyle is given.
using Factory = std::function<QWidget *(QWidget *top)>;

} // namespace

// Lets a Factory travel through the test table and QFETCH. The macro must stand at global scope
// and before the first use of the column, which is why the unnamed namespace is closed above it.
Q_DECLARE_METATYPE(Factory)

void TestStyle::setStyle_data()
{
    QTest::addColumn<QString>("theme");
    QTest::addColumn<Factory>("factory");
    // a class name for the class template, "=" and a text for an exact sheet, "unchanged"
    QTest::addColumn<QString>("expected");

    const QString light = QStringLiteral("light");
    // QLabel derives from QFrame, so this row fails if the frame is matched before the more
    // specific class.
    QTest::newRow("label, though a frame")
        << light << Factory([](QWidget *top) { return new QLabel(top); }) << "QLabel";
    // A list view has no template of its own and ends with that of its base class QFrame. The tree
    // widget row below falls back to QTreeView in the same way.
    QTest::newRow("list view takes the frame's")
        << light << Factory([](QWidget *top) { return new QListView(top); }) << "QFrame";
    QTest::newRow("tree view") << light << Factory([](QWidget *top) { return new QTreeView(top); })
                               << "QTreeView";
    QTest::newRow("tree widget") << light
                                 << Factory([](QWidget *top) { return new QTreeWidget(top); })
                                 << "QTreeView";
    QTest::newRow("push button") << light
                                 << Factory([](QWidget *top) { return new QPushButton(top); })
                                 << "QPushButton";
    QTest::newRow("check box") << light << Factory([](QWidget *top) { return new QCheckBox(top); })
                               << "QCheckBox";
    QTest::newRow("text edit, though a frame")
        << light << Factory([](QWidget *top) { return new QTextBrowser(top); }) << "QTextEdit";
    QTest::newRow("plain text edit")
        << light << Factory([](QWidget *top) { return new QPlainTextEdit(top); })
        << "QPlainTextEdit";
    QTest::newRow("spin box") << light << Factory([](QWidget *top) { return new QSpinBox(top); })
                              << "QSpinBox";
    // The parent decides here, not the class: the editor inside a spin box keeps its sheet, while
    // the editor of a combo box in the next row gets the QLineEdit template.
    QTest::newRow("line edit in a spin box") << light << Factory([](QWidget *top) {
        return (new QSpinBox(top))->findChild<QLineEdit *>();
    }) << "unchanged";
    QTest::newRow("line edit of an editable combo box") << light << Factory([](QWidget *top) {
        auto *combo = new QComboBox(top);
        // The line edit exists only after this call. Before it, lineEdit() returns null and the
        // test would stop at its pointer check.
        combo->setEditable(true);
        return combo->lineEdit();
    }) << "QLineEdit";
    QTest::newRow("stacked widget, though a frame")
        << light << Factory([](QWidget *top) { return new QStackedWidget(top); })
        << "QStackedWidget";
    QTest::newRow("group box") << light << Factory([](QWidget *top) { return new QGroupBox(top); })
                               << "QGroupBox";
    QTest::newRow("header view, though a frame")
        << light << Factory([](QWidget *top) { return new QHeaderView(Qt::Horizontal, top); })
        << "QHeaderView";
    QTest::newRow("scroll bar") << light
                                << Factory([](QWidget *top) { return new QScrollBar(top); })
                                << "QScrollBar";
    QTest::newRow("menu") << light << Factory([](QWidget *top) { return new QMenu(top); })
                          << "QMenu";
    QTest::newRow("tab widget") << light
                                << Factory([](QWidget *top) { return new QTabWidget(top); })
                                << "QTabWidget";
    QTest::newRow("plain child widget")
        << light << Factory([](QWidget *top) { return new QWidget(top); }) << "unchanged";
    QTest::newRow("child of a class outside the table")
        << light << Factory([](QWidget *top) { return new QProgressBar(top); }) << "unchanged";
    // The factory ignores its parent argument, so the widget is a window of its own. The :window
    // state in the expected selector keeps the background colour off child widgets.
    QTest::newRow("top-level widget without a name")
        << light << Factory([](QWidget *) { return new QWidget(); })
        << "=QWidget:window { background-color: #fff5f5f5; }";
    // The selector takes the real class name and adds the object name after a #. The colour is the
    // dark theme's {C_Background}.
    QTest::newRow("top-level dialog with a name, dark") << "dark" << Factory([](QWidget *) {
        auto *dialog = new QDialog();
        dialog->setObjectName(QStringLiteral("Prompt"));
        return dialog;
    }) << "=QDialog#Prompt:window { background-color: #ff0c0b2c; }";
    // The widget keeps its parent but counts as a window because of the flag. This shows that the
    // window rule does not depend on a missing parent.
    QTest::newRow("window flag on a child") << light << Factory([](QWidget *top) {
        auto *bar = new QProgressBar(top);
        bar->setWindowFlags(Qt::Window);
        return bar;
    }) << "=QProgressBar:window { background-color: #fff5f5f5; }";
    // Being a window does not override a class template: the table wins over the background rule.
    QTest::newRow("top-level label keeps its class template")
        << light << Factory([](QWidget *) { return new QLabel(); }) << "QLabel";
}

void TestStyle::setStyle()
{
    QFETCH(QString, theme);
    QFETCH(Factory, factory);
    QFETCH(QString, expected);

    const std::unique_ptr<Style> style = makeStyle(theme);
    QWidget top;
    QWidget *widget = factory(&top);
    QVERIFY(widget);
    // A widget without a parent is not deleted by top, so it needs an owner here. For a child the
    // pointer stays null, which avoids a second delete.
    std::unique_ptr<QWidget> ownedTopLevel(widget->parentWidget() ? nullptr : widget);
    // A recognisable sheet that no row expects, so "unchanged" can be told apart from "cleared".
    const QString before = QStringLiteral("* { margin: 1px; }");
    widget->setStyleSheet(before);
    CountingStyle counting;
    widget->setStyle(&counting);
    // as a shown window's widget is
    widget->ensurePolished();
    // Installing the style and polishing have already raised the counter. From here on it measures
    // the effect of the call under test alone.
    counting.polished = 0;

    style->setStyle(widget);
    if (expected == QLatin1String("unchanged")) {
        QCOMPARE(widget->styleSheet(), before);
        // Leaving a widget alone also means not repolishing it, since setting even an equal sheet
        // again would cost a polish.
        QCOMPARE(counting.polished, 0);
    } else {
        if (expected.startsWith(QLatin1Char('=')))
            QCOMPARE(widget->styleSheet(), expected.mid(1));
        else
            QCOMPARE(widget->styleSheet(), templateOf(*style, expected));
        // Only "more than none" is asked, because how often Qt polishes for one new sheet is its
        // own affair.
        QVERIFY(counting.polished > 0);
    }
    // setStyle does not take ownership, and counting is destroyed before the widget, having been
    // declared later. Passing null returns the widget to the inherited style in time.
    widget->setStyle(nullptr);
    style->setStyle(nullptr);
}

void TestStyle::updateTemplate_data()
{
    QTest::addColumn<QVariant>("property");
    QTest::addColumn<QString>("expected");

    // In the light theme {C_Warning} becomes #ffec5757 and {Id} becomes light. The placeholder
    // inside the sheet's comment is filled like any other.
    QTest::newRow("own template replaces the class sheet")
        << QVariant(QStringLiteral("QLabel { color: {C_Warning}; } /* {Id} */"))
        << "QLabel { color: #ffec5757; } /* light */";
    QTest::newRow("empty property") << QVariant(QString()) << "class";
    QTest::newRow("no property") << QVariant() << "class";
}

void TestStyle::updateTemplate()
{
    QFETCH(QVariant, property);
    QFETCH(QString, expected);

    const StyleLight style;
    QWidget top;
    auto *label = new QLabel(&top);
    // Setting an unknown dynamic property to an invalid QVariant does not create it, so this one
    // line also serves the "no property" row.
    label->setProperty("StyleSheetTemplate", property);
    // The class sheet goes on first, so the result shows whether updateTemplate replaced it or
    // left it standing.
    style.setStyle(label);
    style.updateTemplate(label);
    QCOMPARE(label->styleSheet(),
             expected == QLatin1String("class") ? style.getQLabel() : expected);
    style.updateTemplate(nullptr);
}

// A window built with the light sheets and restyled in the light theme keeps what it has; the
// dark theme still replaces every sheet and polishes again.
void TestStyle::sameSheetIsNotSetAgain()
{
    const StyleLight light;
    const StyleDark dark;
    QWidget top;
    auto *label = new QLabel(&top);
    auto *button = new QPushButton(&top);
    // The warning colour is #ffec5757 in both themes, so without the id in the comment both would
    // fill to the same text. The dark pass further down would then have nothing new to set.
    label->setProperty("StyleSheetTemplate",
                       QStringLiteral("QLabel { color: {C_Warning}; } /* {Id} */"));
    light.updateTemplate(label);
    light.setStyle(button);
    CountingStyle counting;
    for (QWidget *widget : {static_cast<QWidget *>(label), static_cast<QWidget *>(button)}) {
        widget->setStyle(&counting);
        // Qt repolishes for a new sheet only if the widget has been polished before. Without this
        // call the counter could stay at zero even if the sheets were set again, and the test
        // would prove nothing.
        widget->ensurePolished();
    }
    counting.polished = 0;

    light.updateTemplate(label);
    light.setStyle(button);
    QCOMPARE(counting.polished, 0);
    QCOMPARE(label->styleSheet(), QStringLiteral("QLabel { color: #ffec5757; } /* light */"));
    QCOMPARE(button->styleSheet(), light.getQPushButton());

    dark.updateTemplate(label);
    QVERIFY(counting.polished > 0);
    // The count is noted between the two calls, so the label's polish cannot stand in for a
    // missing one on the button.
    const int afterLabel = counting.polished;
    dark.setStyle(button);
    QVERIFY(counting.polished > afterLabel);
    QCOMPARE(label->styleSheet(),
             dark.fill(QStringLiteral("QLabel { color: {C_Warning}; } /* {Id} */")));
    QCOMPARE(button->styleSheet(), dark.getQPushButton());
    for (QWidget *widget : {static_cast<QWidget *>(label), static_cast<QWidget *>(button)})
        widget->setStyle(nullptr);
}

// A window under construction is styled before it is first shown; its widgets are polished
// once, when shown, with the sheets they have by then.
void TestStyle::sheetOfUnshownWidgetTakesEffectWhenShown()
{
    const StyleLight light;
    const StyleDark dark;
    QWidget top;
    auto *label = new QLabel(QStringLiteral("text"), &top);
    label->setProperty("StyleSheetTemplate",
                       QStringLiteral("QLabel { color: {C_Warning}; } /* {Id} */"));
    CountingStyle counting;
    label->setStyle(&counting);
    counting.polished = 0;

    // Two themes in a row on a widget not yet shown: only the texts are exchanged, and the polish
    // waits for show().
    light.updateTemplate(label);
    dark.updateTemplate(label);
    QCOMPARE(counting.polished, 0);

    top.show();
    QVERIFY(QTest::qWaitForWindowExposed(&top));
    QVERIFY(counting.polished > 0);
    // Polishing writes the sheet's text colour into the widget's palette, so the palette tells
    // whether the sheet took effect.
    QCOMPARE(label->palette().color(QPalette::WindowText), dark.getColor(Style::Warning));
    label->setStyle(nullptr);
}

namespace {

// A window with a widget of each kind the two passes treat apart: class sheets, own templates
// (also on a widget whose class has a sheet), the spin box's editor, widgets outside the table.
std::unique_ptr<QDialog> sampleWindow()
{
    // The widgets created below hang under the dialog directly or through a parent, so the
    // returned pointer owns the whole tree.
    auto window = std::make_unique<QDialog>();
    window->setObjectName(QStringLiteral("Sample"));
    auto *frame = new QFrame(window.get());
    auto *templated = new QLabel(frame);
    templated->setProperty("StyleSheetTemplate",
                           QStringLiteral("QLabel { color: {C_Warning}; } /* {Id} */"));
    new QLabel(frame);
    new QSpinBox(window.get());
    auto *combo = new QComboBox(window.get());
    combo->setEditable(true);
    auto *plain = new QWidget(window.get());
    plain->setProperty("StyleSheetTemplate",
                       QStringLiteral("QWidget { border: 1px solid {C_Frame}; }"));
    new QProgressBar(plain);
    new QTreeView(window.get());
    return window;
}

// findChildren also returns internal widgets, such as the editor of the spin box. Two windows
// built the same way list them in the same order, so the results can be compared entry by entry.
// The class name in front makes a difference easy to place.
QStringList sheetsOf(QWidget *window)
{
    QStringList sheets{window->styleSheet()};
    for (QWidget *widget : window->findChildren<QWidget *>())
        sheets << QString::fromLatin1(widget->metaObject()->className()) + QLatin1Char(' ')
                      + widget->styleSheet();
    return sheets;
}

} // namespace

void TestStyle::restyleRecursiveEndsAsBothPasses_data()
{
    QTest::addColumn<QString>("theme");
    QTest::addColumn<bool>("builtLight");
    QTest::newRow("light, new window") << "light" << false;
    QTest::newRow("dark, new window") << "dark" << false;
    // Here the widgets already hold light sheets, so a single pass that skipped widgets with a
    // sheet would fail.
    QTest::newRow("dark, window built with the light sheets") << "dark" << true;
}

void TestStyle::restyleRecursiveEndsAsBothPasses()
{
    QFETCH(QString, theme);
    QFETCH(bool, builtLight);

    const std::unique_ptr<Style> style = makeStyle(theme);
    const StyleLight light;
    const std::unique_ptr<QDialog> twoPasses = sampleWindow();
    const std::unique_ptr<QDialog> onePass = sampleWindow();
    if (builtLight) {
        for (QDialog *window : {twoPasses.get(), onePass.get()}) {
            light.setStyleRecursive(window, {});
            light.updateTemplateRecursive(window, {});
        }
    }

    // The class sheets come first and the widgets' own templates second, so the template is what
    // remains on the labelled widget. restyleRecursive has to reach the same end in one walk.
    style->setStyleRecursive(twoPasses.get(), {});
    style->updateTemplateRecursive(twoPasses.get(), {});
    style->restyleRecursive(onePass.get());
    QCOMPARE(sheetsOf(onePass.get()), sheetsOf(twoPasses.get()));
    // Equal lists would also result if neither window got its templates. Finding the filled
    // warning colour rules that out.
    QVERIFY(sheetsOf(onePass.get())
                .join(QString())
                .contains(style->fill(QStringLiteral("{C_Warning}"))));
    style->restyleRecursive(nullptr);
}

void TestStyle::setStyleRecursiveExclusions()
{
    const StyleLight style;
    QDialog dialog;
    auto *frame = new QFrame(&dialog);
    auto *label = new QLabel(frame);
    auto *button = new QPushButton(&dialog);
    const QString keep = QStringLiteral("* { margin: 2px; }");
    dialog.setStyleSheet(keep);
    frame->setStyleSheet(keep);

    // an excluded widget's children are still styled, with the same exclusions
    style.setStyleRecursive(&dialog, {&dialog, frame});
    QCOMPARE(dialog.styleSheet(), keep);
    QCOMPARE(frame->styleSheet(), keep);
    QCOMPARE(label->styleSheet(), style.getQLabel());
    QCOMPARE(button->styleSheet(), style.getQPushButton());

    // The same call without exclusions replaces the sheets that were kept before, so the list has
    // no lasting effect. The dialog has no object name, hence the plain QDialog selector.
    style.setStyleRecursive(&dialog, {});
    QCOMPARE(dialog.styleSheet(),
             QStringLiteral("QDialog:window { background-color: #fff5f5f5; }"));
    QCOMPARE(frame->styleSheet(), style.getQFrame());
    style.setStyleRecursive(nullptr, {});
}

void TestStyle::updateTemplateRecursiveExclusions()
{
    const StyleDark style;
    QWidget top;
    auto *frame = new QFrame(&top);
    auto *label = new QLabel(frame);
    for (QWidget *widget : {&top, static_cast<QWidget *>(frame), static_cast<QWidget *>(label)})
        widget->setProperty("StyleSheetTemplate", QStringLiteral("* { color: {C_Link}; }"));
    const QString filled = QStringLiteral("* { color: #ff00aaff; }");

    // the list is consulted for the starting widget only
    style.updateTemplateRecursive(&top, {&top, label});
    QVERIFY(top.styleSheet().isEmpty());
    QCOMPARE(frame->styleSheet(), filled);
    QCOMPARE(label->styleSheet(), filled);

    style.updateTemplateRecursive(&top, {frame});
    QCOMPARE(top.styleSheet(), filled);
}

void TestStyle::itemDelegates()
{
    QListView view;
    Style::setStyledItemDelegateItemView(&view);
    QVERIFY(qobject_cast<QStyledItemDelegate *>(view.itemDelegate()));
    // setItemDelegate does not take ownership, so the parent is what deletes the delegate together
    // with its view.
    QCOMPARE(view.itemDelegate()->parent(), &view);

    QComboBox comboBox;
    // Set to another value first, so that ElideNone below can only come from the call under test.
    comboBox.view()->setTextElideMode(Qt::ElideRight);
    Style::setStyledItemDelegateComboBox(&comboBox);
    QVERIFY(qobject_cast<QStyledItemDelegate *>(comboBox.itemDelegate()));
    QCOMPARE(comboBox.itemDelegate()->parent(), &comboBox);
    QCOMPARE(comboBox.view()->textElideMode(), Qt::ElideNone);

    Style::setStyledItemDelegateItemView(nullptr);
    Style::setStyledItemDelegateComboBox(nullptr);
}

// "warning" is read when the widget is polished: a widget that sets it later repolishes.
void TestStyle::dynamicPropertyNeedsRepolish()
{
    const StyleDark style;
    QWidget top;
    auto *label = new QLabel(QStringLiteral("Text"), &top);
    style.setStyle(label);
    top.show();
    QCOMPARE(label->palette().color(QPalette::WindowText), style.getColor(Style::Foreground));

    // Qt does not evaluate selectors again when a property changes, so the palette keeps the old
    // colour until the widget is repolished.
    label->setProperty("warning", true);
    QCOMPARE(label->palette().color(QPalette::WindowText), style.getColor(Style::Foreground));
    Style::unpolishAndPolish(label);
    QCOMPARE(label->palette().color(QPalette::WindowText), style.getColor(Style::Warning));

    label->setProperty("warning", false);
    Style::unpolishAndPolish(label);
    QCOMPARE(label->palette().color(QPalette::WindowText), style.getColor(Style::Foreground));
}

void TestStyle::selectedTreeRowReadable_data()
{
    QTest::addColumn<QString>("theme");
    QTest::newRow("light") << "light";
    QTest::newRow("dark") << "dark";
}

// A selected row is drawn on the base colour, which is also the colour of highlighted text in
// both themes: the row's text must still show in the normal text colour.
void TestStyle::selectedTreeRowReadable()
{
    QFETCH(QString, theme);
    const std::unique_ptr<Style> style = makeStyle(theme);
    QTreeWidget tree;
    tree.setHeaderLabels({QStringLiteral("Server")});
    auto *item = new QTreeWidgetItem(&tree, {QStringLiteral("MMMM WWWW MMMM WWWW")});
    new QTreeWidgetItem(&tree, {QStringLiteral("Another row")});
    // The tree is the root of the walk, so its header and scroll bars are visited too.
    style->setStyleRecursive(&tree, {});
    Style::setStyledItemDelegateItemView(&tree);
    tree.resize(300, 120);
    tree.show();
    tree.setCurrentItem(item);
    QVERIFY(item->isSelected());

    const QImage image = tree.grab().toImage();
    QRect row = tree.visualItemRect(item);
    // visualItemRect is relative to the viewport, while the grabbed image covers the whole tree
    // including the header. Without the shift the loop would read pixels too far up.
    row.moveTopLeft(tree.viewport()->mapTo(&tree, row.topLeft()));
    row.adjust(0, 2, 0, -2); // not the selection's lines above and below
    const QColor text = style->getColor(Style::Foreground);
    int textPixels = 0;
    for (int y = row.top(); y <= row.bottom(); ++y) {
        for (int x = row.left(); x <= row.right(); ++x) {
            const QColor pixel = QColor(image.pixel(x, y));
            // The tolerance of 60 per channel accepts softened glyph edges but not the background.
            // In the dark theme the text is 255, 255, 255 and the base 2, 2, 14, so the gaps are
            // 253, 253 and 241.
            if (qAbs(pixel.red() - text.red()) < 60 && qAbs(pixel.green() - text.green()) < 60
                && qAbs(pixel.blue() - text.blue()) < 60)
                ++textPixels;
        }
    }
    // Four groups of wide letters give far more than 30 matching pixels if they are readable,
    // while a few stray ones are not enough to pass.
    QVERIFY2(textPixels > 30, qPrintable(QString::number(textPixels)));
}

void TestStyle::comboBoxWarning_data()
{
    QTest::addColumn<QString>("theme");
    QTest::addColumn<bool>("warning");
    QTest::addColumn<int>("color");
    // The fill expected without a warning is the disabled text colour, #ffc2c2c2 in the light
    // theme and #ff4f4c7d in the dark one.
    QTest::newRow("light") << "light" << false << int(Style::Foreground_Disabled);
    QTest::newRow("light warning") << "light" << true << int(Style::Warning);
    QTest::newRow("dark") << "dark" << false << int(Style::Foreground_Disabled);
    QTest::newRow("dark warning") << "dark" << true << int(Style::Warning);
}

// A closed non-editable combo box is drawn like a push button, warning colour included.
void TestStyle::comboBoxWarning()
{
    QFETCH(QString, theme);
    QFETCH(bool, warning);
    QFETCH(int, color);
    const std::unique_ptr<Style> style = makeStyle(theme);
    QWidget top;
    auto *comboBox = new QComboBox(&top);
    comboBox->addItem(QStringLiteral("A"));
    // Set before the first polish, so the warning rule applies at once and no repolish is needed.
    comboBox->setProperty("warning", warning);
    // With a width of 200 and a one-letter item, the pixel read at x = 100 lies on the plain fill,
    // clear of the text and the arrow.
    comboBox->setFixedWidth(200);
    style->setStyle(comboBox);
    top.show();
    const QImage image = comboBox->grab().toImage();
    const QColor inside = QColor(image.pixel(image.width() / 2, image.height() / 2));
    QCOMPARE(inside, style->getColor(static_cast<Style::Color>(color)));
}

// The macro supplies main() with a QApplication, which the widgets need. The moc output is
// included below because a class with Q_OBJECT is defined in this source file and not in a header.
QTEST_MAIN(TestStyle)
#include "tst_style.moc"
