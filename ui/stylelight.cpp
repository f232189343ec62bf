/*
 * Builds the light theme's style sheets from blocks of Qt style sheet rules with placeholders in
 * braces. The widget getters join the blocks they need, fill the placeholders and keep the text in
 * a cache that belongs to the theme object. Some reuse another widget's finished sheet by renaming
 * its selectors, so a change to the line edit, push button or frame rules reaches other widgets
 * too. Colours go from a theme colour to a design colour, whose value comes from a virtual method.
 * Of two rules with equal weight the later one wins, so the order of the joined blocks matters.
 */
#include "stylelight.h"

#include <QCoreApplication>
#include <QHash>

#include <functional>

namespace {

// Palette indexed by StyleLight::DesignColor, each entry written as alpha, red, green, blue. It
// must keep the order and length of the enum, because getDesignColor() checks its argument against
// the enum and not against this array: MutedText is 5 and gives #FFC2C2C2.
const char *const DesignColors[] = {
    "#FF00AAFF", "#FFEC5757", "#FFBA3D3D", "#FFFFFFFF", "#FFF5F5F5", "#FFC2C2C2",
    "#FF909090", "#FF000000", "#FF00AAFF", "#FF006699", "#FFFFFFFF",
};

// The design colour behind each theme colour, in the order of Style::Color.
const StyleLight::DesignColor ColorSources[] = {
    StyleLight::MainText,    StyleLight::MutedText,   StyleLight::WindowSurface,
    StyleLight::BaseSurface, StyleLight::BaseSurface, StyleLight::Primary,
    StyleLight::Primary,     StyleLight::Danger,      StyleLight::DangerDark,
    StyleLight::Primary,     StyleLight::FrameLine,
};

// generalStyle() puts the class name in. The getters that use this block place it ahead of their
// own, so that a later rule of equal weight can replace the transparent background. The :disabled
// rule has a pseudo-state more and beats the plain text colour in either order.
const char *const GeneralBlock = R"(
{widgetClass} {
    font-family: "{F_Family}";
    font-size: {F_PixelSize}px;
    color: {C_Foreground};
    background-color: transparent;
    selection-color: {C_HighlightedText};
    selection-background-color: {C_Highlight};
}
{widgetClass}:disabled {
    color: {C_Foreground_Disabled};
}
)";

// Border and padding together stay 5 pixels, so the focus frame does not move the content.
const char *const FocusBlock = R"(
{widgetClass} {
    border-style: solid;
    border-radius: 4;
    border-color: {C_Frame};
    border-width: 1px;
    padding: 4px;
}
{widgetClass}:disabled {
    border-color: {C_Foreground_Disabled};
}
{widgetClass}:hover {
    border-color: {C_Focus};
}
{widgetClass}[NoHover=true]:hover {
    border-color: {C_Frame};
}
{widgetClass}:focus {
    border-color: {C_Focus};
    border-width: 2px;
    padding: 3px;
}
)";

// QLabel derives from QFrame, so a QFrame rule matches labels too; the first rule resets the
// border, padding and background that such a rule sets. The warning rule weighs the same as the
// general :disabled rule and comes later, so a disabled warning label keeps its warning colour.
const char *const LabelBlock = R"(
QLabel {
    border: none;
    padding: 0;
    background: none;
}
QLabel[warning=true] {
    color: {C_Warning};
}
)";

// An attribute and a pseudo-state weigh the same, so the order decides: :disabled follows
// [warning=true], and a disabled warning button loses its warning background. The last rule has
// both and beats the plain :pressed one. Qt does not re-evaluate the sheet when a dynamic property
// such as warning changes, so the widget has to be polished again after that.
const char *const PushButtonBlock = R"(
QPushButton {
    min-width: 82px;
    background-color: {C_Foreground_Disabled};
}
QPushButton[warning=true] {
    background-color: {C_Warning};
}
QPushButton:disabled {
    color: {C_Foreground_Disabled};
    background-color: {C_Background};
}
QPushButton:pressed {
    background-color: {C_Frame};
}
QPushButton[warning=true]:pressed {
    background-color: {C_WarningAlt};
}
)";

const char *const ToolButtonBlock = R"(
QToolButton {
    background-color: transparent;
    border: none;
}
)";

// The text edits, combo box and spin box take these rules over by renaming the selector, so a new
// rule here must make sense for them as well.
const char *const LineEditBlock = R"(
QLineEdit {
    background-color: {C_Base};
}
QLineEdit:disabled {
    background-color: {C_Background};
}
)";

// The editor of an editable combo box sits inside the box's own frame and padding; a frame and
// padding of its own would leave less height than a line of its text needs.
const char *const ComboBoxEditorBlock = R"(
QComboBox > QLineEdit {
    border: none;
    padding: 0;
}
)";

// A closed box would otherwise take the plain button colour over the warning colour of the
// button rules, whose selector weighs less.
const char *const ComboBoxBlock = R"(
QComboBox {
    combobox-popup: 0;
}
QComboBox::drop-down {
    subcontrol-origin: border;
    subcontrol-position: center right;
    padding-left: 4px;
    padding-right: 4px;
    width: 16px;
    border: none;
}
QComboBox[editable="false"]:on {
    background-color: {C_Frame};
    border-color: {C_Frame};
}
QComboBox[editable="false"]:!on:!disabled {
    background-color: {C_Foreground_Disabled};
}
QComboBox[editable="false"][warning=true]:!on:!disabled {
    background-color: {C_Warning};
}
QComboBox[editable="false"]::down-arrow {
    image: url(:/theme/{Id}/style/drop_down.svg);
}
QComboBox[editable="false"]::down-arrow:hover {
    image: url(:/theme/{Id}/style/drop_down_hover.svg);
}
QComboBox[editable="false"]::down-arrow:on {
    image: url(:/theme/{Id}/style/drop_down_pressed.svg);
}
QComboBox[editable="false"]::down-arrow:disabled {
    image: url(:/theme/{Id}/style/drop_down_disabled.svg);
}
QComboBox[editable="true"]:on {
    border-color: {C_Frame};
}
QComboBox[editable="true"]::down-arrow {
    image: url(:/theme/{Id}/style/drop_down__editable.svg);
}
QComboBox[editable="true"]::down-arrow:hover {
    image: url(:/theme/{Id}/style/drop_down__editable_hover.svg);
}
QComboBox[editable="true"]::down-arrow:on {
    image: url(:/theme/{Id}/style/drop_down__editable_pressed.svg);
}
QComboBox[editable="true"]::down-arrow:disabled {
    image: url(:/theme/{Id}/style/drop_down__editable_disabled.svg);
}
)";

// QComboBoxListView is the class Qt uses for the popup list, and the selector matches it by that
// name. The list is a descendant of the combo box, so these rules can travel in the box's own
// sheet.
const char *const ListViewBlock = R"(
QComboBoxListView {
    border: 1px solid {C_Frame};
    border-radius: 0;
    show-decoration-selected: 1;
    outline: none;
    background-color: {C_Base};
    selection-color: {C_HighlightedText};
    selection-background-color: {C_Highlight};
}
QComboBoxListView::item {
    height: 23px;
    color: {C_Foreground};
    background-color: {C_Base};
    border: none;
}
QComboBoxListView::item:selected {
    color: {C_HighlightedText};
    background-color: {C_Highlight};
}
)";

// The buttons are placed against the border rectangle, so they stay put when focus changes the
// frame from 1 to 2 pixels and the padding from 4 to 3. An arrow is :off when the value has
// reached that end of the range; it then looks disabled while the other arrow still works.
const char *const SpinBoxBlock = R"(
QSpinBox::up-button {
    subcontrol-origin: border;
    subcontrol-position: top right;
    padding-left: 2px;
    padding-right: 2px;
    padding-top: 2px;
    width: 16px;
    border: none;
}
QSpinBox::down-button {
    subcontrol-origin: border;
    subcontrol-position: bottom right;
    padding-left: 2px;
    padding-right: 2px;
    padding-bottom: 2px;
    width: 16px;
    border: none;
}
QSpinBox::up-arrow {
    image: url(:/theme/{Id}/style/arrow_up.svg);
}
QSpinBox::up-arrow:hover {
    image: url(:/theme/{Id}/style/arrow_up_hover.svg);
}
QSpinBox::up-arrow:pressed {
    image: url(:/theme/{Id}/style/arrow_up_pressed.svg);
}
QSpinBox::up-arrow:disabled, QSpinBox::up-arrow:off {
    image: url(:/theme/{Id}/style/arrow_up_disabled.svg);
}
QSpinBox::down-arrow {
    image: url(:/theme/{Id}/style/arrow_down.svg);
}
QSpinBox::down-arrow:hover {
    image: url(:/theme/{Id}/style/arrow_down_hover.svg);
}
QSpinBox::down-arrow:pressed {
    image: url(:/theme/{Id}/style/arrow_down_pressed.svg);
}
QSpinBox::down-arrow:disabled, QSpinBox::down-arrow:off {
    image: url(:/theme/{Id}/style/arrow_down_disabled.svg);
}
)";

// The stacked widget, group box and tree view sheets start from these rules with QFrame renamed,
// so a change here shows in them too.
const char *const FrameBlock = R"(
QFrame {
    border: 1px solid {C_Frame};
    border-radius: 4px;
    padding: 0;
    background-color: {C_Background};
}
QFrame:disabled {
    border-color: {C_Foreground_Disabled};
}
)";

// Has the same weight as the renamed frame rule and comes after it, so the border goes while the
// frame's background and padding stay.
const char *const StackedWidgetBlock = R"(
QStackedWidget {
    border: none;
}
)";

// The title sits inside the padding area, and the top padding in em units makes room for it that
// grows with the font. The [title] attribute gives that rule more weight than the frame's padding
// of 0, and [flat="true"] does the same for the border.
const char *const GroupBoxBlock = R"(
QGroupBox[title] {
    padding-top: 1.2em;
}
QGroupBox::title {
    subcontrol-origin: padding;
    subcontrol-position: top center;
    padding-top: 4px;
    padding-bottom: 4px;
}
QGroupBox[flat="true"] {
    border: none;
}
)";

// getQScrollBar() puts in the SB_ sizes. The margin along the bar and the length of the line
// buttons use the same placeholder, because the buttons are placed in the margin and have to fit
// it; changing only one of them would leave a gap or an overlap. The vertical rules are the
// horizontal ones with the axes swapped.
const char *const ScrollBarBlock = R"(
QScrollBar {
    border-radius: {SB_RADIUS}px;
    border: 1px solid transparent;
    background-color: transparent;
    margin: 1px;
}
QScrollBar:disabled {
    background-color: transparent;
}
QScrollBar:hover {
    background-color: {C_Background};
}
QScrollBar::handle {
    border-radius: {SB_RADIUS}px;
    border: none;
    background-color: {C_Foreground_Disabled};
}
QScrollBar::handle:disabled {
    background-color: {C_Foreground_Disabled};
}
QScrollBar::handle:hover {
    background-color: {C_Highlight};
}
QScrollBar::add-line, QScrollBar::sub-line {
    border: none;
    background-color: transparent;
}
QScrollBar::add-page, QScrollBar::sub-page {
    background: none;
}
QScrollBar:horizontal {
    height: {SB_SIZE}px;
    margin: 1px {SB_LINE_CTL_SIZE}px 1px {SB_LINE_CTL_SIZE}px;
}
QScrollBar::handle:horizontal {
    min-width: {SB_HANDLE_MIN_SIZE}px;
}
QScrollBar::add-line:horizontal {
    width: {SB_LINE_CTL_SIZE}px;
    subcontrol-position: right;
    subcontrol-origin: margin;
}
QScrollBar::sub-line:horizontal {
    width: {SB_LINE_CTL_SIZE}px;
    subcontrol-position: left;
    subcontrol-origin: margin;
}
QScrollBar:vertical {
    width: {SB_SIZE}px;
    margin: {SB_LINE_CTL_SIZE}px 1px {SB_LINE_CTL_SIZE}px 1px;
}
QScrollBar::handle:vertical {
    min-height: {SB_HANDLE_MIN_SIZE}px;
}
QScrollBar::add-line:vertical {
    height: {SB_LINE_CTL_SIZE}px;
    subcontrol-position: bottom;
    subcontrol-origin: margin;
}
QScrollBar::sub-line:vertical {
    height: {SB_LINE_CTL_SIZE}px;
    subcontrol-position: top;
    subcontrol-origin: margin;
}
)";

// Sections draw only their right and bottom lines, so neighbours share one line instead of
// doubling it. The hover and pressed rules repeat the normal colours, which keeps a section from
// changing under the pointer.
const char *const HeaderBlock = R"(
QHeaderView::section {
    color: {C_Foreground};
    background-color: {C_Background};
    padding-left: 6px;
    padding-top: 1px;
    border: none;
    border-right: 1px solid {C_Frame};
    border-bottom: 1px solid {C_Frame};
}
QHeaderView::section:hover, QHeaderView::section:pressed {
    color: {C_Foreground};
    background-color: {C_Background};
}
QHeaderView::down-arrow {
    width: 12px;
    height: 12px;
    image: url(:/theme/{Id}/sort_BA_black.svg);
}
QHeaderView::up-arrow {
    width: 12px;
    height: 12px;
    image: url(:/theme/{Id}/sort_AB_black.svg);
}
)";

// Actions of an exclusive group show radio button pictures, other checkable ones check box
// pictures, from the same files that indicatorBlock() names. A menu marks the item under the
// pointer as :selected, hence the _hover files there. The :pressed rules weigh the same as the
// :selected ones and must follow them to show.
const char *const MenuBlock = R"(
QMenu {
    background-color: {C_Background};
    border: 1px solid {C_Frame};
    border-radius: 0;
    margin: 0;
}
QMenu::item {
    padding: 6px;
    border: 1px solid transparent;
}
QMenu::item:selected {
    color: {C_HighlightedText};
    background-color: {C_Highlight};
}
QMenu::separator {
    height: 1px;
    background-color: {C_Frame};
    margin-left: 1px;
    margin-right: 1px;
}
QMenu::indicator {
    width: 16px;
    height: 16px;
    padding-left: 4px;
}
QMenu::indicator:non-exclusive:unchecked {
    image: url(:/theme/{Id}/style/checkbox_unchecked.svg);
}
QMenu::indicator:non-exclusive:unchecked:selected {
    image: url(:/theme/{Id}/style/checkbox_unchecked_hover.svg);
}
QMenu::indicator:non-exclusive:unchecked:pressed {
    image: url(:/theme/{Id}/style/checkbox_unchecked_pressed.svg);
}
QMenu::indicator:non-exclusive:checked {
    image: url(:/theme/{Id}/style/checkbox_checked.svg);
}
QMenu::indicator:non-exclusive:checked:selected {
    image: url(:/theme/{Id}/style/checkbox_checked_hover.svg);
}
QMenu::indicator:non-exclusive:checked:pressed {
    image: url(:/theme/{Id}/style/checkbox_checked_pressed.svg);
}
QMenu::indicator:exclusive:unchecked {
    image: url(:/theme/{Id}/style/radiobutton_unchecked.svg);
}
QMenu::indicator:exclusive:unchecked:selected {
    image: url(:/theme/{Id}/style/radiobutton_unchecked_hover.svg);
}
QMenu::indicator:exclusive:unchecked:pressed {
    image: url(:/theme/{Id}/style/radiobutton_unchecked_pressed.svg);
}
QMenu::indicator:exclusive:checked {
    image: url(:/theme/{Id}/style/radiobutton_checked.svg);
}
QMenu::indicator:exclusive:checked:selected {
    image: url(:/theme/{Id}/style/radiobutton_checked_hover.svg);
}
QMenu::indicator:exclusive:checked:pressed {
    image: url(:/theme/{Id}/style/radiobutton_checked_pressed.svg);
}
)";

// The selected tab's bottom line takes the pane's colour, so the tab joins its page.
const char *const TabBlock = R"(
QTabWidget {
    border-color: transparent;
}
QTabBar {
    outline: none;
}
QTabBar::tab {
    font-family: "{F_Family}";
    font-size: {F_PixelSize}px;
    height: 16px;
    color: {C_Foreground};
    background-color: {C_Background};
    border-top-left-radius: 4px;
    border-top-right-radius: 4px;
    border: 1px solid {C_Frame};
    padding: 6px;
    margin-left: 0;
    margin-right: -1px;
    padding-left: 6px;
    padding-right: 7px;
}
QTabBar::tab:first {
    margin-left: 0;
    padding-left: 6px;
}
QTabBar::tab:last {
    margin-right: 0;
    padding-right: 6px;
}
QTabBar::tab:selected {
    border-bottom-color: {C_Background};
}
QTabBar::tab:disabled {
    color: {C_Foreground_Disabled};
}
QTabWidget::tab-bar {
    left: 0;
    top: 1px;
}
QTabWidget::pane {
    border: 1px solid {C_Frame};
    border-radius: 4px;
    border-top-left-radius: 0;
    padding: 0;
    background-color: {C_Background};
}
)";

// A selected row keeps the normal text colour: its background is the base colour, on which
// the highlighted-text colour of the selection would not show.
const char *const TreeBlock = R"(
QTreeView {
    font-family: "{F_Family}";
    font-size: 12px;
    color: {C_Foreground};
    background-color: {C_Base};
    outline: none;
}
QTreeView::item {
    padding-left: 4px;
    border: 0.5px solid transparent;
    background-color: {C_Background};
}
QTreeView::item:!selected {
    border-bottom: 0.5px solid {C_Base};
}
QTreeView::item:selected, QTreeView::item:selected:active {
    color: {C_Foreground};
    background-color: {C_Base};
    border-top: 0.5px solid {C_Highlight};
    border-bottom: 0.5px solid {C_Highlight};
}
QTreeView::branch:has-siblings:!adjoins-item {
    border-image: url(:/theme/{Id}/style/vline.svg) 0;
}
QTreeView::branch:has-siblings:adjoins-item {
    border-image: url(:/theme/{Id}/style/branch-more.svg) 0;
}
QTreeView::branch:!has-children:!has-siblings:adjoins-item {
    border-image: url(:/theme/{Id}/style/branch-end.svg) 0;
}
QTreeView::branch:has-children:!has-siblings:closed,
QTreeView::branch:closed:has-children:has-siblings {
    border-image: none;
    image: url(:/theme/{Id}/style/branch-closed.svg);
}
QTreeView::branch:open:has-children:!has-siblings,
QTreeView::branch:open:has-children:has-siblings {
    border-image: none;
    image: url(:/theme/{Id}/style/branch-open.svg);
}
)";

// Check boxes and radio buttons: one picture per state, and one per state and pseudo-state.
QString indicatorBlock(const QString &widgetClass, const QString &filePrefix,
                       const QStringList &states)
{
    // The outline is switched off because focus shows in the indicator's own picture. One arg()
    // call replaces all three %1 markers.
    QString text = QStringLiteral("\n%1:focus {\n    outline: none;\n}\n"
                                  "%1::indicator {\n    width: 16px;\n    height: 16px;\n}\n")
                       .arg(widgetClass);
    // The state (%2) occurs in both the selector and the file name, while the pseudo-state needs
    // two spellings. QCheckBox with checked and hover gives QCheckBox::indicator:checked:hover and
    // checkbox_checked_hover.svg. {Id} stays in the text for the caller's fill().
    const QString rule =
        QStringLiteral("%1::indicator:%2%3 {\n    image: url(:/theme/{Id}/style/%4%2%5.svg);\n}\n");
    // The rules with a pseudo-state all weigh the same, so their position ranks them: focus
    // replaces hover, and pressed replaces both. The empty pair makes the plain rule, which weighs
    // less than the others.
    const QList<QPair<QString, QString>> pseudoStates = {
        {QString(), QString()},
        {QStringLiteral(":hover"), QStringLiteral("_hover")},
        {QStringLiteral(":focus"), QStringLiteral("_focus")},
        {QStringLiteral(":pressed"), QStringLiteral("_pressed")},
        // last, so that a disabled box never looks hovered or pressed
        {QStringLiteral(":disabled"), QStringLiteral("_disabled")},
    };
    // Each state gets five rules and needs five pictures, so the three states of a check box make
    // 15 and the two of a radio button make 10.
    for (const auto &pseudo : pseudoStates) {
        for (const QString &state : states)
            text += rule.arg(widgetClass, state, pseudo.first, filePrefix, pseudo.second);
    }
    return text;
}

// Works on its own copy, so a cached sheet passed in stays as it was. Every occurrence changes,
// not just leading selectors: in getQTextEdit() the rule for QComboBox > QLineEdit becomes one for
// QComboBox > QTextEdit.
QString replaced(QString text, const QString &from, const QString &to)
{
    return text.replace(from, to);
}

} // namespace

// Holds the finished sheets of one theme object. A StyleDark has an instance of its own through
// its base class, so the texts of the two themes cannot mix.
class StyleLightPrivate
{
public:
    // Cache keys, one for each getter that stores its sheet. Two getters sharing a key would both
    // return the text of whichever ran first.
    enum Template {
        Label,
        PushButton,
        CheckBox,
        RadioButton,
        ToolButton,
        LineEdit,
        TextEdit,
        PlainTextEdit,
        ComboBox,
        SpinBox,
        Frame,
        StackedWidget,
        GroupBox,
        ScrollBar,
        HeaderView,
        Menu,
        TabWidget,
        TreeView,
    };

    explicit StyleLightPrivate(StyleLight *owner)
        : q(owner)
    {
    }

    // A theme's templates never change, and restyling a window asks for the same few texts
    // once per widget: compose and fill each once.
    QString cached(Template key, const std::function<QString()> &build) const
    {
        auto found = templates.constFind(key);
        if (found != templates.constEnd())
            return found.value();
        // build() may come back here for another key, as getQTextEdit() does through
        // getQLineEdit(), and that insertion can invalidate iterators, so found must not be used
        // from here on. A builder must not ask for its own key, since the text is stored only
        // afterwards and the calls would never end.
        const QString text = build();
        templates.insert(key, text);
        return text;
    }

    // Returns the raw text with its placeholders still in it.
    QString block(const char *text) const { return QString::fromLatin1(text); }

    StyleLight *const q;
    // Mutable because the const getters fill it. There is no lock, so the getters have to be
    // called from one thread. Nothing removes entries either, so a palette or font that changed at
    // run time would not show in sheets already built.
    mutable QHash<int, QString> templates;
};

// No sheet is built here: during this constructor a virtual call would not yet reach a derived
// theme's palette. The first request builds each one.
StyleLight::StyleLight()
    : d(new StyleLightPrivate(this))
{
}

// Defined in this file because deleting the private object needs its full type, which the header
// only declares.
StyleLight::~StyleLight() = default;

// Maps a theme colour to a design colour and asks the virtual getDesignColor(), so the dark theme
// shares this mapping. Theme colour 0 leads to MainText, 7, which is #FF000000 here and #FFFFFFFF
// in the dark palette.
QColor StyleLight::getColor(Style::Color color) const
{
    // Keeps the index inside ColorSources, which therefore needs an entry for each value up to
    // Frame.
    if (color < Foreground || color > Frame)
        return QColor(Qt::transparent);
    return getDesignColor(ColorSources[color]);
}

// Adds the gradient placeholders to what the base class fills in. The colours come from the
// virtual palette, so {DC_GradientStart} becomes #ff00aaff here and #ff4f4c7d in the dark theme.
QString StyleLight::fill(const QString &text) const
{
    QString result = Style::fill(text);
    result.replace(QLatin1String("{DC_GradientStart}"), getDesignColorHex(GradientStart));
    result.replace(QLatin1String("{DC_GradientStop}"), getDesignColorHex(GradientStop));
    result.replace(QLatin1String("{DC_GradientForeground}"), getDesignColorHex(GradientForeground));
    return result;
}

QString StyleLight::getId() const
{
    return QStringLiteral("light");
}

QString StyleLight::getName() const
{
    return QCoreApplication::translate("Style", "Light");
}

QString StyleLight::getFontFamily() const
{
    return QStringLiteral("PT Vemra Fact");
}

// TreeBlock states its 12px as a number, so a new size has to be entered there as well.
int StyleLight::getFontPixelSize() const
{
    return 12;
}

QColor StyleLight::getDesignColor(StyleLight::DesignColor color) const
{
    // A value outside the enum gives a transparent colour instead of reading past the eleven
    // entries.
    if (color < Primary || color > GradientForeground)
        return QColor(Qt::transparent);
    return QColor(QLatin1String(DesignColors[color]));
}

// HexArgb keeps the alpha digits. Without them the transparent colour for an invalid value would
// be written as #000000, which is opaque black.
QString StyleLight::getDesignColorHex(StyleLight::DesignColor color) const
{
    return getDesignColor(color).name(QColor::HexArgb);
}

// The class name is put in first and the result comes back filled, ready to stand in front of
// other blocks. Pass a single selector: the block appends :disabled directly to it, so in a
// comma-separated list only the last name would get the suffix.
QString StyleLight::generalStyle(const QString &widgetClass) const
{
    return fill(replaced(d->block(GeneralBlock), QStringLiteral("{widgetClass}"), widgetClass));
}

// Hover and focus weigh the same, so the later focus rule gives a focused widget its frame even
// under the pointer. The NoHover rule has an attribute more than the hover rule and puts the plain
// frame colour back for widgets with that property set to true.
QString StyleLight::focusStyle(const QString &widgetClass) const
{
    return fill(replaced(d->block(FocusBlock), QStringLiteral("{widgetClass}"), widgetClass));
}

QString StyleLight::getQLabel() const
{
    return d->cached(StyleLightPrivate::Label, [this] {
        // generalStyle() has filled its own part already; the outer fill() is there for the
        // placeholders of LabelBlock. The other getters that join blocks this way do the same.
        return fill(generalStyle(QStringLiteral("QLabel")) + d->block(LabelBlock));
    });
}

QString StyleLight::getQPushButton() const
{
    return d->cached(StyleLightPrivate::PushButton, [this] {
        const QString name = QStringLiteral("QPushButton");
        return fill(generalStyle(name) + focusStyle(name) + d->block(PushButtonBlock));
    });
}

// Leaves out focusStyle(), so the box gets no frame and shows focus through its indicator. The
// indeterminate state serves tristate boxes.
QString StyleLight::getQCheckBox() const
{
    return d->cached(StyleLightPrivate::CheckBox, [this] {
        const QString name = QStringLiteral("QCheckBox");
        return fill(generalStyle(name)
                    + indicatorBlock(name, QStringLiteral("checkbox_"),
                                     {QStringLiteral("unchecked"), QStringLiteral("checked"),
                                      QStringLiteral("indeterminate")}));
    });
}

QString StyleLight::getQRadioButton() const
{
    return d->cached(StyleLightPrivate::RadioButton, [this] {
        const QString name = QStringLiteral("QRadioButton");
        return fill(generalStyle(name)
                    + indicatorBlock(name, QStringLiteral("radiobutton_"),
                                     {QStringLiteral("unchecked"), QStringLiteral("checked")}));
    });
}

QString StyleLight::getQToolButton() const
{
    return d->cached(StyleLightPrivate::ToolButton, [this] {
        return fill(generalStyle(QStringLiteral("QToolButton")) + d->block(ToolButtonBlock));
    });
}

// A line edit has no scroll bars; those rules are for the text edits, which take this whole sheet
// over under their own names.
QString StyleLight::getQLineEdit() const
{
    return d->cached(StyleLightPrivate::LineEdit, [this] {
        const QString name = QStringLiteral("QLineEdit");
        return fill(generalStyle(name) + focusStyle(name) + d->block(LineEditBlock)
                    + d->block(ComboBoxEditorBlock) + getQScrollBar());
    });
}

QString StyleLight::getQTextEdit() const
{
    // The renaming works on filled text. The scroll bar rules do not contain the name QLineEdit
    // and carry over unchanged.
    return d->cached(StyleLightPrivate::TextEdit, [this] {
        return replaced(getQLineEdit(), QStringLiteral("QLineEdit"), QStringLiteral("QTextEdit"));
    });
}

QString StyleLight::getQPlainTextEdit() const
{
    return d->cached(StyleLightPrivate::PlainTextEdit, [this] {
        return replaced(getQLineEdit(), QStringLiteral("QLineEdit"),
                        QStringLiteral("QPlainTextEdit"));
    });
}

// Layers several sheets. The line edit rules, renamed to QComboBox, apply to both kinds of box.
// The push button rules are renamed to QComboBox[editable="false"], whose attribute adds weight,
// so a box without an editor looks like a button and an editable one like a text field. For
// example, QPushButton:pressed turns into QComboBox[editable="false"]:pressed. ComboBoxBlock has
// to follow both, since it refines them.
QString StyleLight::getQComboBox() const
{
    return d->cached(StyleLightPrivate::ComboBox, [this] {
        const QString name = QStringLiteral("QComboBox");
        return fill(generalStyle(name) + replaced(getQLineEdit(), QStringLiteral("QLineEdit"), name)
                    + replaced(getQPushButton(), QStringLiteral("QPushButton"),
                               QStringLiteral("QComboBox[editable=\"false\"]"))
                    + d->block(ComboBoxBlock) + generalStyle(QStringLiteral("QComboBoxListView"))
                    + d->block(ListViewBlock));
    });
}

// Gives the outer box the look of a line edit. After the renaming no rule here names QLineEdit, so
// the editor inside the spin box gets no second frame from this sheet.
QString StyleLight::getQSpinBox() const
{
    return d->cached(StyleLightPrivate::SpinBox, [this] {
        const QString name = QStringLiteral("QSpinBox");
        return fill(generalStyle(name) + replaced(getQLineEdit(), QStringLiteral("QLineEdit"), name)
                    + d->block(SpinBoxBlock));
    });
}

// Every widget class derives from QWidget, so a rule for that selector would also match all the
// widgets inside; a plain widget therefore gets no rules.
QString StyleLight::getQWidget() const
{
    return QString();
}

QString StyleLight::getQFrame() const
{
    return d->cached(StyleLightPrivate::Frame, [this] {
        return fill(generalStyle(QStringLiteral("QFrame")) + d->block(FrameBlock));
    });
}

QString StyleLight::getQStackedWidget() const
{
    return d->cached(StyleLightPrivate::StackedWidget, [this] {
        // The frame sheet is already filled and StackedWidgetBlock has no placeholders, so there
        // is no fill() here. A placeholder added to that block would need one, and the same goes
        // for GroupBoxBlock below.
        return replaced(getQFrame(), QStringLiteral("QFrame"), QStringLiteral("QStackedWidget"))
               + d->block(StackedWidgetBlock);
    });
}

QString StyleLight::getQGroupBox() const
{
    return d->cached(StyleLightPrivate::GroupBox, [this] {
        return replaced(getQFrame(), QStringLiteral("QFrame"), QStringLiteral("QGroupBox"))
               + d->block(GroupBoxBlock);
    });
}

QString StyleLight::getQScrollBar() const
{
    return d->cached(StyleLightPrivate::ScrollBar, [this] {
        // The sizes go in before fill(). A horizontal bar becomes 6 pixels high with a margin of
        // 1px 4px 1px 4px, and each line button is 4 pixels wide.
        QString text = d->block(ScrollBarBlock);
        text.replace(QLatin1String("{SB_SIZE}"), QStringLiteral("6"));
        text.replace(QLatin1String("{SB_RADIUS}"), QStringLiteral("2"));
        text.replace(QLatin1String("{SB_HANDLE_MIN_SIZE}"), QStringLiteral("4"));
        text.replace(QLatin1String("{SB_LINE_CTL_SIZE}"), QStringLiteral("4"));
        return fill(text);
    });
}

QString StyleLight::getQHeaderView() const
{
    return d->cached(StyleLightPrivate::HeaderView, [this] {
        return fill(generalStyle(QStringLiteral("QHeaderView")) + d->block(HeaderBlock));
    });
}

QString StyleLight::getQMenu() const
{
    return d->cached(StyleLightPrivate::Menu, [this] {
        return fill(generalStyle(QStringLiteral("QMenu")) + d->block(MenuBlock));
    });
}

// The QTabWidget selector of the general rules does not match the tab bar, so TabBlock sets font
// and colours again for the tabs.
QString StyleLight::getQTabWidget() const
{
    return d->cached(StyleLightPrivate::TabWidget, [this] {
        return fill(generalStyle(QStringLiteral("QTabWidget")) + d->block(TabBlock));
    });
}

// The header is a child of the tree, so its rules come along in the tree's sheet. The frame rules
// give the border, the general rules then make the background transparent, and TreeBlock sets it
// to the base colour, so TreeBlock must stay last.
QString StyleLight::getQTreeView() const
{
    return d->cached(StyleLightPrivate::TreeView, [this] {
        const QString name = QStringLiteral("QTreeView");
        return fill(getQHeaderView() + replaced(getQFrame(), QStringLiteral("QFrame"), name)
                    + generalStyle(name) + d->block(TreeBlock));
    });
}
