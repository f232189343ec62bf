#ifndef FREERDPUSBFILTER_H
#define FREERDPUSBFILTER_H

#include <QString>

// The broker's USB redirection filter as FreeRDP's "/usb" option: "1" lets every device through
// ("/usb:auto"), "0" none (no option), anything else is a list of rules "class,vendor,product,
// version,allow" joined by "|", of which the allowing rules with a vendor and a product become
// "/usb:id:vvvv:pppp#...". Rules that cannot be used are logged as warnings and skipped.
QString freeRdpUsbArgument(const QString &filter);

#endif // FREERDPUSBFILTER_H
