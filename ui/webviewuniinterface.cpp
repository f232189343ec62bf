#include "webviewuniinterface.h"

#include "logs_cli.h"
#include "maskurlforlog.h"
#include "networkrequest.h"
#include "webviewuni_nullview.h"
#include "webviewunicontroller.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QLibrary>
#include <QStringList>

#include <dlfcn.h>

namespace {

// The engine plugin's file and entry point, as ui/webengine/CMakeLists.txt and the plugin's
// source name them.
const char pluginFileName[] = "webviewuni_qwebengine.so";
const char pluginEntryName[] = "webViewUniCreateQWebEngineView";

using CreateView = WebViewUniController *(*)(QWidget *parent);

// The plugin takes the controller's class, the certificate policy, the URL masker and the
// logger from the program instead of carrying copies of its own: a copy of the controller's
// class would not be the class callers connect to. A program that calls none of these itself
// must still hold them for the plugin, hence this table.
__attribute__((used)) const void *const keptForPlugin[] = {
    reinterpret_cast<const void *>(&NetworkRequest::isGlobalIgnoreSslErrors),
    reinterpret_cast<const void *>(&maskUrlForLog),
    reinterpret_cast<const void *>(&cli_log),
};

struct EngineLoad
{
    bool tried = false;
    CreateView create = nullptr;
    QString failure;
};

QStringList pluginFolders()
{
    QStringList folders;
    // Beside the module that holds this code (a shared build of the library, or the program),
    // then beside the program.
    Dl_info info;
    if (dladdr(reinterpret_cast<const void *>(&pluginFolders), &info) != 0 && info.dli_fname) {
        const QString module = QFile::decodeName(info.dli_fname);
        if (QFileInfo(module).isAbsolute())
            folders << QFileInfo(module).canonicalPath();
    }
    if (QCoreApplication::instance())
        folders << QDir(QCoreApplication::applicationDirPath()).canonicalPath();
    folders.removeAll(QString());
    folders.removeDuplicates();
    return folders;
}

EngineLoad loadEngine()
{
    EngineLoad load;
    load.tried = true;
    const QStringList folders = pluginFolders();
    QString path;
    for (const QString &folder : folders) {
        const QString candidate = QDir(folder).filePath(QString::fromLatin1(pluginFileName));
        if (QFileInfo::exists(candidate)) {
            path = candidate;
            break;
        }
    }
    if (path.isEmpty()) {
        load.failure =
            QStringLiteral("%1 not found in [%2]")
                .arg(QString::fromLatin1(pluginFileName), folders.join(QStringLiteral("], [")));
        return load;
    }

    // The web engine cannot be unloaded once started.
    QLibrary library(path);
    library.setLoadHints(QLibrary::PreventUnloadHint);
    if (!library.load()) {
        load.failure = QStringLiteral("cannot load %1: %2").arg(path, library.errorString());
        return load;
    }
    load.create = reinterpret_cast<CreateView>(library.resolve(pluginEntryName));
    if (!load.create) {
        load.failure = QStringLiteral("%1 has no entry point %2: %3")
                           .arg(path, QString::fromLatin1(pluginEntryName), library.errorString());
        return load;
    }
    LOG_INFO("Web engine loaded from [%s]\n", qUtf8Printable(path));
    return load;
}

} // namespace

WebViewUniInterface::WebViewUniInterface() = default;

WebViewUniInterface::~WebViewUniInterface()
{
    delete controller.data();
}

WebViewUniController *WebViewUniInterface::getController() const
{
    return controller;
}

void WebViewUniInterface::setController(WebViewUniController *newController)
{
    controller = newController;
}

WebViewUniController *WebViewUniInterface::createWebView(QWidget *parent)
{
    static EngineLoad engine;
    if (!engine.tried)
        engine = loadEngine();
    if (engine.create) {
        if (WebViewUniController *controller = engine.create(parent))
            return controller;
        LOG_ERROR("Web engine made no view, using the null view\n");
    } else {
        LOG_ERROR("Web engine not available, using the null view: %s\n",
                  qUtf8Printable(engine.failure));
    }
    return (new WebViewUni_NullView(parent))->getController();
}
