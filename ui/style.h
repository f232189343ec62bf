#ifndef STYLE_H
#define STYLE_H

#include <QColor>
#include <QList>
#include <QMetaType>
#include <QString>

class QAbstractItemView;
class QComboBox;
class QWidget;

// A theme: an identifier, a display name, a font, a table of colours and one style-sheet
// template per widget class. Every text the client styles with goes through fill(), so that
// the same template or resource path yields the values of whichever theme is current.
class Style
{
public:
    enum Color {
        Foreground = 0,
        Foreground_Disabled = 1,
        Background = 2,
        Base = 3,
        HighlightedText = 4,
        Highlight = 5,
        Link = 6,
        Warning = 7,
        WarningAlt = 8,
        Focus = 9,
        Frame = 10,
    };

    Style();
    virtual ~Style();

    virtual QColor getColor(Style::Color color) const;
    virtual QString all() const;
    virtual QString fill(const QString &text) const;
    virtual QString getId() const;
    virtual QString getName() const;
    virtual QString getFontFamily() const;
    virtual int getFontPixelSize() const;

    virtual QString getQLabel() const;
    virtual QString getQPushButton() const;
    virtual QString getQCheckBox() const;
    virtual QString getQRadioButton() const;
    virtual QString getQToolButton() const;
    virtual QString getQLineEdit() const;
    virtual QString getQTextEdit() const;
    virtual QString getQPlainTextEdit() const;
    virtual QString getQComboBox() const;
    virtual QString getQSpinBox() const;
    virtual QString getQWidget() const;
    virtual QString getQFrame() const;
    virtual QString getQStackedWidget() const;
    virtual QString getQGroupBox() const;
    virtual QString getQScrollBar() const;
    virtual QString getQHeaderView() const;
    virtual QString getQMenu() const;
    virtual QString getQTabWidget() const;
    virtual QString getQTreeView() const;

    // "#aarrggbb" in lower case, the form every template and test compares.
    QString getColorHex(Style::Color color) const;

    void setStyle(QWidget *widget) const;
    void setStyleRecursive(QWidget *widget, const QList<QWidget *> &exclusions) const;
    void updateTemplate(QWidget *widget) const;
    void updateTemplateRecursive(QWidget *widget, const QList<QWidget *> &exclusions) const;
    // What setStyleRecursive and then updateTemplateRecursive leave behind, both without
    // exclusions, with one sheet set on each widget instead of two on those with a template.
    void restyleRecursive(QWidget *widget) const;

    // Selectors on dynamic properties ("warning", "NoHover") are only evaluated again after this.
    static void unpolishAndPolish(QWidget *widget);
    static void setStyledItemDelegateItemView(QAbstractItemView *view);
    static void setStyledItemDelegateComboBox(QComboBox *comboBox);

private:
    // The sheet setStyle gives `widget`; false when setStyle leaves the widget as it is.
    bool classSheet(const QWidget *widget, QString *sheet) const;
    // Sets `sheet` unless the widget has it already.
    static void applySheet(QWidget *widget, const QString &sheet);

    Q_DISABLE_COPY(Style)
};

// Combo boxes carry a theme in their items' data.
Q_DECLARE_METATYPE(Style *)

#endif // STYLE_H
