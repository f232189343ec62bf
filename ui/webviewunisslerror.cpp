/*
 * Carries one error's code and text unchanged; a default-built one has the code -1 and an empty
 * text.
 */
#include "webviewunisslerror.h"

WebViewUniSslError::WebViewUniSslError(int errorCode, const QString &errorString)
    : errorCode(errorCode)
    , errorString(errorString)
{
}

WebViewUniSslError::~WebViewUniSslError() = default;

int WebViewUniSslError::getErrorCode() const
{
    return errorCode;
}

QString WebViewUniSslError::getErrorString() const
{
    return errorString;
}
