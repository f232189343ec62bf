#ifndef STYLES_H
#define STYLES_H

#include <QList>
#include <QObject>
#include <QString>

#include <memory>

class Style;
class StylesPrivate;

// The themes the client offers and the one it draws with now. Every open window that derives
// from StyleInterface restyles itself on styleChanged(), before setCurrentStyle() returns.
class Styles : public QObject
{
    Q_OBJECT

public:
    explicit Styles(QObject *parent = nullptr);
    ~Styles() override;

    static Styles *getInstance();

    QList<Style *> getStyles() const;
    Style *getDefaultStyle() const;
    Style *findStyle(const QString &id) const;
    Style *getCurrentStyle() const;
    // An unknown identifier changes nothing, or with useDefault selects the default theme.
    void setCurrentStyle(const QString &id, bool useDefault);

signals:
    void styleChanged();

private:
    Q_DISABLE_COPY(Styles)

    const std::unique_ptr<StylesPrivate> d;
};

#endif // STYLES_H
