#include "style.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QFontInfo>
#include <QPointer>
#include <QStyle>
#include <QStyledItemDelegate>
#include <QWidget>

// The theme pictures and the client's fonts are compiled into this static library; a program
// sees them only once they are registered, and every theme path goes through a theme.
static void initThemeResources()
{
    Q_INIT_RESOURCE(client_theme);
    Q_INIT_RESOURCE(client_fonts);
}

namespace {

const char *const ColorPlaceholders[] = {
    "{C_Foreground}",
    "{C_Foreground_Disabled}",
    "{C_Background}",
    "{C_Base}",
    "{C_HighlightedText}",
    "{C_Highlight}",
    "{C_Link}",
    "{C_Warning}",
    "{C_WarningAlt}",
    "{C_Focus}",
    "{C_Frame}",
};

const char *const WindowTemplate = "%1:window { background-color: {C_Background}; }";

// The first class a widget inherits picks its sheet, so subclasses stand before their bases:
// a label is a frame, and so are the views, the text edits and the stacked widget.
struct ClassTemplate
{
    const char *className;
    QString (Style::*getter)() const;
};

const ClassTemplate ClassTemplates[] = {
    {"QLabel", &Style::getQLabel},
    {"QTreeView", &Style::getQTreeView},
    {"QPushButton", &Style::getQPushButton},
    {"QCheckBox", &Style::getQCheckBox},
    {"QRadioButton", &Style::getQRadioButton},
    {"QToolButton", &Style::getQToolButton},
    {"QLineEdit", &Style::getQLineEdit},
    {"QTextEdit", &Style::getQTextEdit},
    {"QPlainTextEdit", &Style::getQPlainTextEdit},
    {"QComboBox", &Style::getQComboBox},
    {"QSpinBox", &Style::getQSpinBox},
    {"QScrollBar", &Style::getQScrollBar},
    {"QGroupBox", &Style::getQGroupBox},
    {"QHeaderView", &Style::getQHeaderView},
    {"QMenu", &Style::getQMenu},
    {"QStackedWidget", &Style::getQStackedWidget},
    {"QFrame", &Style::getQFrame},
    {"QTabWidget", &Style::getQTabWidget},
};

QList<QPointer<QWidget>> childWidgets(const QWidget *widget)
{
    // Styling may add or remove children (a combo box's popup, say); walk a snapshot.
    QList<QPointer<QWidget>> widgets;
    for (QObject *child : widget->children()) {
        if (child->isWidgetType())
            widgets.append(static_cast<QWidget *>(child));
    }
    return widgets;
}

} // namespace

Style::Style()
{
    initThemeResources();
}

Style::~Style() = default;

QColor Style::getColor(Style::Color color) const
{
    Q_UNUSED(color);
    return QColor(Qt::transparent);
}

QString Style::all() const
{
    return getQWidget() + getQFrame() + getQLabel() + getQPushButton() + getQCheckBox()
           + getQRadioButton() + getQToolButton() + getQLineEdit() + getQTextEdit()
           + getQPlainTextEdit() + getQComboBox() + getQSpinBox() + getQGroupBox() + getQScrollBar()
           + getQHeaderView() + getQTabWidget() + getQStackedWidget() + getQTreeView();
}

QString Style::fill(const QString &text) const
{
    QString result = text;
    result.replace(QLatin1String("{Id}"), getId());
    result.replace(QLatin1String("{F_Family}"), getFontFamily());
    result.replace(QLatin1String("{F_PixelSize}"), QString::number(getFontPixelSize()));
    for (int color = Foreground; color <= Frame; ++color) {
        const QLatin1String placeholder(ColorPlaceholders[color]);
        if (result.contains(placeholder))
            result.replace(placeholder, getColorHex(static_cast<Style::Color>(color)));
    }
    return result;
}

QString Style::getId() const
{
    return QString();
}

QString Style::getName() const
{
    return QString();
}

QString Style::getFontFamily() const
{
    return QApplication::font().family();
}

int Style::getFontPixelSize() const
{
    return QFontInfo(QApplication::font()).pixelSize();
}

QString Style::getQLabel() const
{
    return QString();
}

QString Style::getQPushButton() const
{
    return QString();
}

QString Style::getQCheckBox() const
{
    return QString();
}

QString Style::getQRadioButton() const
{
    return QString();
}

QString Style::getQToolButton() const
{
    return QString();
}

QString Style::getQLineEdit() const
{
    return QString();
}

QString Style::getQTextEdit() const
{
    return QString();
}

QString Style::getQPlainTextEdit() const
{
    return QString();
}

QString Style::getQComboBox() const
{
    return QString();
}

QString Style::getQSpinBox() const
{
    return QString();
}

QString Style::getQWidget() const
{
    return QString();
}

QString Style::getQFrame() const
{
    return QString();
}

QString Style::getQStackedWidget() const
{
    return QString();
}

QString Style::getQGroupBox() const
{
    return QString();
}

QString Style::getQScrollBar() const
{
    return QString();
}

QString Style::getQHeaderView() const
{
    return QString();
}

QString Style::getQMenu() const
{
    return QString();
}

QString Style::getQTabWidget() const
{
    return QString();
}

QString Style::getQTreeView() const
{
    return QString();
}

QString Style::getColorHex(Style::Color color) const
{
    return getColor(color).name(QColor::HexArgb);
}

bool Style::classSheet(const QWidget *widget, QString *sheet) const
{
    // The spin box's sheet already draws its editor; a sheet of its own would put a second
    // frame inside the box.
    if (widget->inherits("QLineEdit") && widget->parent() && widget->parent()->inherits("QSpinBox"))
        return false;

    for (const ClassTemplate &entry : ClassTemplates) {
        if (widget->inherits(entry.className)) {
            *sheet = (this->*entry.getter)();
            return true;
        }
    }
    if (!widget->windowFlags().testFlag(Qt::Window))
        return false;
    QString selector = QString::fromLatin1(widget->metaObject()->className());
    if (!widget->objectName().isEmpty())
        selector += QLatin1Char('#') + widget->objectName();
    *sheet = fill(QString::fromLatin1(WindowTemplate));
    sheet->replace(QLatin1String("%1"), selector);
    return true;
}

void Style::setStyle(QWidget *widget) const
{
    if (!widget)
        return;
    QString sheet;
    if (classSheet(widget, &sheet))
        applySheet(widget, sheet);
}

void Style::setStyleRecursive(QWidget *widget, const QList<QWidget *> &exclusions) const
{
    if (!widget)
        return;
    if (!exclusions.contains(widget))
        setStyle(widget);
    for (const QPointer<QWidget> &child : childWidgets(widget))
        setStyleRecursive(child, exclusions);
}

void Style::updateTemplate(QWidget *widget) const
{
    if (!widget)
        return;
    const QString text = widget->property("StyleSheetTemplate").toString();
    if (text.isEmpty())
        return;
    applySheet(widget, fill(text));
}

// Setting a sheet re-reads every rule of the widget and its children, and Qt polishes a shown
// widget again by itself; windows are built with the light sheets and restyled with the current
// theme at the end of their construction, where most sheets come out the same.
void Style::applySheet(QWidget *widget, const QString &sheet)
{
    if (widget->styleSheet() == sheet)
        return;
    widget->setStyleSheet(sheet);
}

void Style::updateTemplateRecursive(QWidget *widget, const QList<QWidget *> &exclusions) const
{
    if (!widget)
        return;
    if (!exclusions.contains(widget))
        updateTemplate(widget);
    for (const QPointer<QWidget> &child : childWidgets(widget))
        updateTemplateRecursive(child, QList<QWidget *>());
}

// Every change of a sheet polishes the widget's styled children again, so a window under
// construction pays for each sheet that does not stay.
void Style::restyleRecursive(QWidget *widget) const
{
    if (!widget)
        return;
    const QString text = widget->property("StyleSheetTemplate").toString();
    QString sheet;
    if (!text.isEmpty())
        applySheet(widget, fill(text));
    else if (classSheet(widget, &sheet))
        applySheet(widget, sheet);
    for (const QPointer<QWidget> &child : childWidgets(widget))
        restyleRecursive(child);
}

void Style::unpolishAndPolish(QWidget *widget)
{
    if (!widget)
        return;
    QStyle *style = widget->style();
    style->unpolish(widget);
    style->polish(widget);
}

void Style::setStyledItemDelegateItemView(QAbstractItemView *view)
{
    if (!view)
        return;
    view->setItemDelegate(new QStyledItemDelegate(view));
}

void Style::setStyledItemDelegateComboBox(QComboBox *comboBox)
{
    if (!comboBox)
        return;
    comboBox->setItemDelegate(new QStyledItemDelegate(comboBox));
    if (QAbstractItemView *view = comboBox->view())
        view->setTextElideMode(Qt::ElideNone);
}
