/*
 * Registers both languages before loading English; if that load fails, it returns false and leaves
 * the theme as it was.
 */
#include "clientlanguages.h"

#include "localization.h"
#include "styles.h"

bool useClientLanguagesAndLightTheme()
{
    Localization *localization = Localization::getInstance();
    localization->init();
    localization->registerInfo({"en", "English", ":/translations/client-qt_en.qm"});
    localization->registerInfo({"ru", QStringLiteral("Русский"), ":/translations/client-qt_ru.qm"});
    if (!localization->load("en"))
        return false;
    Styles::getInstance()->setCurrentStyle(QStringLiteral("light"), true);
    return true;
}
