// Cost of a theme switch as windows grow: restyling a window of 2,000 styled widgets (labels,
// buttons, line edits, combo boxes in equal parts) against one of 1,000, and against setting
// the same, precomputed sheet texts on the same widgets and polishing them. Targets: at most
// 2.2 times the smaller window, and at most 1.5 times the bare sheets.

#include "style.h"
#include "styleinterface.h"
#include "styles.h"

#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QFontDatabase>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QWidget>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

const double GrowthTarget = 2.2;
const double SheetsTarget = 1.5;
// A switch of these windows takes seconds (Qt polishes again every widget below one whose
// sheet changes): a few rounds are enough.
const int Rounds = 3;

class BenchWindow : public QWidget, public StyleInterface
{
public:
    explicit BenchWindow(int widgets)
        : StyleInterface(this)
    {
        for (int i = 0; i < widgets; ++i) {
            switch (i % 4) {
            case 0:
                new QLabel(QStringLiteral("Label %1").arg(i), this);
                break;
            case 1:
                new QPushButton(QStringLiteral("Button %1").arg(i), this);
                break;
            case 2:
                new QLineEdit(QStringLiteral("Text %1").arg(i), this);
                break;
            default: {
                auto *box = new QComboBox(this);
                box->addItems({QStringLiteral("One"), QStringLiteral("Two")});
                break;
            }
            }
        }
        updateStyle();
    }
};

// Every styled widget of the window with the sheet each theme gives it: the work no restyle
// avoids.
struct Sheets
{
    std::vector<QPointer<QWidget>> widgets;
    std::vector<QString> light;
    std::vector<QString> dark;
};

QList<QWidget *> styledWidgets(BenchWindow &window)
{
    QList<QWidget *> all = window.findChildren<QWidget *>();
    all.prepend(&window);
    QList<QWidget *> styled;
    for (QWidget *widget : all) {
        if (!widget->styleSheet().isEmpty())
            styled.append(widget);
    }
    return styled;
}

std::vector<QString> sheetsOf(const std::vector<QPointer<QWidget>> &widgets)
{
    std::vector<QString> texts;
    for (const QPointer<QWidget> &widget : widgets)
        texts.push_back(widget->styleSheet());
    return texts;
}

double msSince(const QElapsedTimer &timer)
{
    return timer.nsecsElapsed() / 1e6;
}

// A switch through the registry, as the settings dialog makes it.
double timeRestyle(const QString &id)
{
    QElapsedTimer timer;
    timer.start();
    Styles::getInstance()->setCurrentStyle(id, false);
    const double ms = msSince(timer);
    QCoreApplication::sendPostedEvents();
    return ms;
}

// The same texts, already made, on the same widgets.
double timeSheets(const std::vector<QPointer<QWidget>> &widgets, const std::vector<QString> &texts)
{
    QElapsedTimer timer;
    timer.start();
    for (size_t i = 0; i < widgets.size(); ++i) {
        QWidget *widget = widgets[i];
        widget->setStyleSheet(texts[i]);
        Style::unpolishAndPolish(widget);
    }
    const double ms = msSince(timer);
    QCoreApplication::sendPostedEvents();
    return ms;
}

struct Costs
{
    std::vector<double> restyle;
    std::vector<double> sheets;
    size_t styled = 0;
};

// One window at a time, so that a switch restyles only the window measured. Each way is
// timed once to dark and once back to light.
void measure(int widgets, Costs &costs)
{
    Styles::getInstance()->setCurrentStyle(QStringLiteral("light"), false);
    BenchWindow window(widgets);
    QCoreApplication::sendPostedEvents();
    Sheets sheets;
    for (QWidget *widget : styledWidgets(window))
        sheets.widgets.push_back(widget);
    costs.styled = sheets.widgets.size();
    sheets.light = sheetsOf(sheets.widgets);

    double restyle = timeRestyle(QStringLiteral("dark"));
    sheets.dark = sheetsOf(sheets.widgets);
    double bare = timeSheets(sheets.widgets, sheets.light);
    bare += timeSheets(sheets.widgets, sheets.dark);
    restyle += timeRestyle(QStringLiteral("light"));
    costs.restyle.push_back(restyle);
    costs.sheets.push_back(bare);
}

// The best of several rounds: other work on the machine only ever adds time.
double best(const std::vector<double> &values)
{
    return *std::min_element(values.begin(), values.end());
}

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    // as at start-up: the themes' family is the client's own, not a substitute found per widget
    Styles::getInstance();
    for (const char *file : {":/fonts/PTVemraFact-Regular.ttf", ":/fonts/PTVemraFact-Bold.ttf",
                             ":/fonts/PTVemraFact-Italic.ttf"}) {
        if (QFontDatabase::addApplicationFont(QString::fromLatin1(file)) < 0) {
            std::fprintf(stderr, "cannot register %s\n", file);
            return 2;
        }
    }

    // the sizes take turns, so that a busy machine does not decide the ratio
    Costs small;
    Costs large;
    for (int round = 0; round < Rounds; ++round) {
        measure(1000, small);
        measure(2000, large);
    }

    const double restyleSmall = best(small.restyle);
    const double restyleLarge = best(large.restyle);
    const double sheetsSmall = best(small.sheets);
    const double sheetsLarge = best(large.sheets);
    const double growth = restyleLarge / restyleSmall;
    const double overSheets = restyleLarge / sheetsLarge;
    std::printf("theme switch (to dark and back), best of %d rounds:\n", Rounds);
    std::printf("  1000 widgets (%zu styled): restyle %.1f ms, bare sheets %.1f ms (%.2fx)\n",
                small.styled, restyleSmall, sheetsSmall, restyleSmall / sheetsSmall);
    std::printf("  2000 widgets (%zu styled): restyle %.1f ms, bare sheets %.1f ms (%.2fx)\n",
                large.styled, restyleLarge, sheetsLarge, overSheets);
    std::printf("growth 2000/1000: %.2fx (target <= %.1fx) %s\n", growth, GrowthTarget,
                growth <= GrowthTarget ? "PASS" : "FAIL");
    std::printf("restyle over bare sheets at 2000: %.2fx (target <= %.1fx) %s\n", overSheets,
                SheetsTarget, overSheets <= SheetsTarget ? "PASS" : "FAIL");
    return growth <= GrowthTarget && overSheets <= SheetsTarget ? 0 : 1;
}
