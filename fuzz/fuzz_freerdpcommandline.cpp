// The broker's USB filter policy, as the FreeRDP viewer turns its rule list into one device
// argument, and the first line of the program's version output, which chooses the dialect; the
// two are separated by the first line break.

#include "fuzzsupport.h"
#include "remoteviewerfreerdp.h"
#include "selvarinerestapi_4_3_0_policies.h"

#include <QRegularExpression>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    Fuzz::startApplication();
    const QByteArray input = Fuzz::bytes(data, size);
    const int lineBreak = input.indexOf('\n');

    SelvarineRestApi_4_3_0_policies usb;
    usb.type = SelvarineRestApi_4_3_0_policies::getTypeName(
        SelvarineRestApi_4_3_0_policies::USBRedirectionFilterPolicy);
    usb.value = QString::fromUtf8(lineBreak < 0 ? input : input.left(lineBreak));

    RemoteViewerFreeRDP viewer;
    viewer.apiVersion = QStringLiteral("7.0.1");
    viewer.versionText = lineBreak < 0 ? QString() : QString::fromUtf8(input.mid(lineBreak + 1));
    viewer.connectionInfo.host = QStringLiteral("10.0.0.5");
    viewer.connectionInfo.policies = {usb};
    // the sound option would read the settings file on every input
    viewer.connectionInfo.transportParams.redirectAudio = false;
    viewer.connectionInfo.transportParams.password = QStringLiteral("secret");

    FUZZ_CHECK(viewer.prepare());
    FUZZ_CHECK(viewer.arguments.size() == viewer.logArguments.size());
    FUZZ_CHECK(!viewer.logArguments.contains(QStringLiteral("/p:secret")));
    FUZZ_CHECK(viewer.arguments.contains(viewer.freeRdp3Syntax ? QStringLiteral("/cert:ignore")
                                                               : QStringLiteral("/cert-ignore")));
    static const QRegularExpression devices(
        QStringLiteral("^/usb:id:[0-9a-f]{4}:[0-9a-f]{4}(#[0-9a-f]{4}:[0-9a-f]{4})*$"));
    for (const QString &argument : viewer.arguments) {
        if (argument.startsWith(QLatin1String("/usb:id:")))
            FUZZ_CHECK(devices.match(argument).hasMatch());
    }
    return 0;
}
