/*
 * Builds one window that shows the widget classes of the theme side by side, for screenshots and
 * for the theme-switch test. The constructor fills a grid from top to bottom: column 0 holds the
 * row title, and the columns after it the widget in different states. Small helpers put a widget
 * into a state and hand it back, so a row can be written as one list. The sheets come last, from a
 * single updateStyle call once the children exist, and the same call runs again when the theme
 * changes.
 */
#include "tst_themewindows_gallery.h"

#include "style.h"

#include <QtWidgets>

namespace {

QWidget *disabled(QWidget *widget)
{
    widget->setEnabled(false);
    return widget;
}

// Sheet selectors read a dynamic property when the widget is polished, so it has to be set before
// updateStyle puts the sheets on; setting it later would need a fresh polish. The same goes for
// the warning property.
QWidget *noHover(QWidget *widget)
{
    widget->setProperty("NoHover", true);
    return widget;
}

QWidget *warning(QWidget *widget)
{
    widget->setProperty("warning", true);
    return widget;
}

// An editable box owns a QLineEdit, returned by lineEdit(); on the others that call gives null,
// which is how the screenshot test tells them apart.
QComboBox *comboBox(bool editable, QWidget *parent)
{
    auto *box = new QComboBox(parent);
    box->setEditable(editable);
    box->addItems({QStringLiteral("First workplace"), QStringLiteral("Second workplace")});
    Style::setStyledItemDelegateComboBox(box);
    return box;
}

QString longText()
{
    QStringList lines;
    for (int i = 1; i <= 30; ++i)
        lines << QStringLiteral("Line %1 of a text that is wider than its box, so that both "
                                "scroll bars show")
                     .arg(i);
    return lines.join(QLatin1Char('\n'));
}

} // namespace

ThemeGallery::ThemeGallery(QWidget *parent)
    : QWidget(parent)
    , StyleInterface(this)
{
    setWindowTitle(QStringLiteral("Theme gallery"));
    auto *grid = new QGridLayout(this);
    // The margin leaves a strip of bare background; the screenshot test reads a pixel at (4, 4)
    // inside it.
    grid->setContentsMargins(12, 12, 12, 12);
    int row = 0;
    // row is captured by reference and moves on with each call. The widget at list index 3 lands
    // in column 4, under the focused heading, so the order within a list carries meaning.
    auto addRow = [&](const QString &title, const QList<QWidget *> &widgets) {
        grid->addWidget(new QLabel(title, this), row, 0);
        for (int column = 0; column < widgets.size(); ++column)
            grid->addWidget(widgets.at(column), row, column + 1);
        ++row;
    };
    auto label = [this](const QString &text) { return new QLabel(text, this); };
    auto button = [this](const QString &text) { return new QPushButton(text, this); };
    auto lineEdit = [this](const QString &text) { return new QLineEdit(text, this); };

    auto *fonts =
        new QLabel(QStringLiteral("Regular text, <b>bold text</b> and <i>italic text</i>"), this);
    fonts->setTextFormat(Qt::RichText);
    grid->addWidget(fonts, row++, 0, 1, 6);

    grid->addWidget(label(QString()), row, 0);
    const QStringList states = {"normal", "disabled", "no hover", "focused", "warning"};
    for (int column = 0; column < states.size(); ++column)
        grid->addWidget(label(states.at(column)), row, column + 1);
    ++row;

    addRow(QStringLiteral("QLabel"), {label("Label"), disabled(label("Label")), label("Label"),
                                      label("Label"), warning(label("Label"))});
    addRow(QStringLiteral("QPushButton"),
           {button("Button"), disabled(button("Button")), noHover(button("Button")),
            button("Button"), warning(button("Button"))});
    plainLineEdit = lineEdit(QString());
    auto *focusedEdit = lineEdit(QStringLiteral("Focused"));
    addRow(QStringLiteral("QLineEdit"), {plainLineEdit, disabled(lineEdit("Disabled")),
                                         noHover(lineEdit("No hover")), focusedEdit});

    auto *checked = new QCheckBox(QStringLiteral("Checked"), this);
    checked->setChecked(true);
    auto *partly = new QCheckBox(QStringLiteral("Partly"), this);
    partly->setTristate(true);
    partly->setCheckState(Qt::PartiallyChecked);
    auto *checkedDisabled = new QCheckBox(QStringLiteral("Checked"), this);
    checkedDisabled->setChecked(true);
    // The third and fourth columns hold check states here, not the no hover and focused states of
    // the headings.
    addRow(QStringLiteral("QCheckBox"), {new QCheckBox(QStringLiteral("Unchecked"), this),
                                         disabled(checkedDisabled), partly, checked});
    auto *radio = new QRadioButton(QStringLiteral("Checked"), this);
    radio->setChecked(true);
    auto *radioDisabled = new QRadioButton(QStringLiteral("Checked"), this);
    radioDisabled->setChecked(true);
    auto *radioGroup = new QButtonGroup(this);
    radioGroup->setExclusive(false);
    radioGroup->addButton(radioDisabled);
    addRow(QStringLiteral("QRadioButton"),
           {new QRadioButton(QStringLiteral("Unchecked"), this), disabled(radioDisabled), radio});

    auto *toolButton = new QToolButton(this);
    toolButton->setText(QStringLiteral("Tool"));
    auto *toolDisabled = new QToolButton(this);
    toolDisabled->setText(QStringLiteral("Tool"));
    addRow(QStringLiteral("QToolButton"), {toolButton, disabled(toolDisabled)});

    addRow(QStringLiteral("QComboBox"),
           {comboBox(false, this), disabled(comboBox(false, this)), noHover(comboBox(false, this)),
            comboBox(false, this), warning(comboBox(false, this))});
    addRow(QStringLiteral("editable"),
           {comboBox(true, this), disabled(comboBox(true, this)), noHover(comboBox(true, this))});

    // In the range 0 to 10, the value 5 leaves both arrows usable, while 10 is the maximum and
    // disables the up arrow.
    auto spinBox = [this](bool atEnd) {
        auto *box = new QSpinBox(this);
        box->setRange(0, 10);
        box->setValue(atEnd ? 10 : 5);
        return box;
    };
    addRow(QStringLiteral("QSpinBox"),
           {spinBox(false), disabled(spinBox(false)), noHover(spinBox(false)), spinBox(true)});

    auto *textEdit = new QTextEdit(this);
    // Without wrapping, the long lines run past the 220 pixels, so a horizontal scroll bar appears
    // along with the vertical one; the disabled box further down keeps wrapping.
    textEdit->setLineWrapMode(QTextEdit::NoWrap);
    textEdit->setPlainText(longText());
    textEdit->setFixedSize(220, 90);
    auto *plainText = new QPlainTextEdit(longText(), this);
    plainText->setLineWrapMode(QPlainTextEdit::NoWrap);
    plainText->setFixedSize(220, 90);
    auto *plainDisabled = new QPlainTextEdit(longText(), this);
    plainDisabled->setFixedSize(220, 90);
    addRow(QStringLiteral("text edits"), {textEdit, disabled(plainDisabled), plainText});

    auto *group = new QGroupBox(QStringLiteral("Group box"), this);
    auto *groupLayout = new QVBoxLayout(group);
    groupLayout->addWidget(new QLabel(QStringLiteral("Inside a group"), group));
    auto *frame = new QFrame(this);
    frame->setMinimumSize(80, 40);
    auto *list = new QListWidget(this);
    list->addItems({QStringLiteral("List item"), QStringLiteral("Another item")});
    list->setFixedHeight(60);
    addRow(QStringLiteral("frames"), {group, disabled(new QFrame(this)), frame, list});

    auto *tabs = new QTabWidget(this);
    tabs->addTab(new QLabel(QStringLiteral("First page"), tabs), QStringLiteral("First"));
    tabs->addTab(new QLabel(QStringLiteral("Second page"), tabs), QStringLiteral("Second"));
    tabs->addTab(new QWidget(tabs), QStringLiteral("Disabled"));
    tabs->setTabEnabled(2, false);
    tabs->setFixedHeight(80);

    auto *tree = new QTreeWidget(this);
    tree->setHeaderLabels({QStringLiteral("Server"), QStringLiteral("State")});
    // Items attach to the parent passed to their constructor, which then owns them. The result is
    // broker1 and broker2 with two workplaces each and broker3 with none.
    for (int i = 1; i <= 2; ++i) {
        auto *server = new QTreeWidgetItem(
            tree, {QStringLiteral("broker%1").arg(i), QStringLiteral("logged in")});
        for (int j = 1; j <= 2; ++j)
            new QTreeWidgetItem(server,
                                {QStringLiteral("workplace %1").arg(j), QStringLiteral("ready")});
    }
    new QTreeWidgetItem(tree, {QStringLiteral("broker3"), QStringLiteral("offline")});
    tree->expandItem(tree->topLevelItem(0));
    tree->setCurrentItem(tree->topLevelItem(0)->child(0));
    // setSortingEnabled sorts at once by the header's current column and order, so both are set
    // first.
    tree->sortByColumn(0, Qt::AscendingOrder);
    tree->setSortingEnabled(true);
    tree->setFixedHeight(130);
    Style::setStyledItemDelegateItemView(tree);
    grid->addWidget(new QLabel(QStringLiteral("tabs and tree"), this), row, 0);
    grid->addWidget(tabs, row, 1, 1, 2);
    grid->addWidget(tree, row, 3, 1, 3);
    ++row;

    // The window is not shown yet; Qt remembers the widget and gives it the focus when the window
    // becomes active.
    focusedEdit->setFocus();
    // Has to stay last: a widget added after it would get no sheet until the next switch. It also
    // brings restyled to 1, the count the theme-switch test starts from.
    updateStyle();
}

void ThemeGallery::updateStyle()
{
    StyleInterface::updateStyle();
    ++restyled;
}
