// A broker's JSON reply read into one of the payload records a reply can carry. The first byte
// chooses the record ('A' the first of the table below, 'B' the second, and so on, wrapping
// round); the rest is the reply body.
//
// A record that reads a body must write it back as text that reads into the same record, since
// the dumps in the log are that text; a record that refuses a body must be left untouched.

#include "fuzzsupport.h"
#include "selvarinerestapi_2_0_0_auth_login_response.h"
#include "selvarinerestapi_2_0_0_client.h"
#include "selvarinerestapi_2_0_0_connection_response.h"
#include "selvarinerestapi_2_0_0_discover_api.h"
#include "selvarinerestapi_2_0_0_error_response.h"
#include "selvarinerestapi_2_0_0_selvarine_enable_response.h"
#include "selvarinerestapi_3_3_selvarine_auth_list_response.h"
#include "selvarinerestapi_4_0_0_connectioninfo.h"
#include "selvarinerestapi_4_0_0_error.h"
#include "selvarinerestapi_4_1_0_preconnectioninfo.h"
#include "selvarinerestapi_4_3_1_auth_settings.h"
#include "selvarinerestapi_4_3_servicelist_response.h"
#include "selvarinerestapi_5_1_0_pkinit_login.h"
#include "selvarinerestapi_component_info_response.h"
#include "slvnapi_discover_info_response.h"
#include "slvnapi_enable_async_response.h"
#include "slvnapi_login_response_need_2fa.h"
#include "slvnapi_machine_state_response.h"
#include "slvnapi_reconnect_response.h"

#include <QMetaEnum>

namespace {

// What the connection flow asks of a connection record besides its fields.
void use(const SelvarineRestApi_4_0_0_connectionInfo &info)
{
    info.isVdiProxyNeeded();
    info.isTypeRDP();
    info.isTypeRDS();
    info.isTypeZOLT();
    info.isTypeTerminal();
    info.isProviderTypeAllowed();
    info.getProxyExpiredAt();
    const QMetaEnum types = QMetaEnum::fromType<SelvarineRestApi_4_3_0_policies::Type>();
    for (int i = 0; i < types.keyCount(); ++i) {
        const auto type = static_cast<SelvarineRestApi_4_3_0_policies::Type>(types.value(i));
        SelvarineRestApi_4_3_0_policies::find(info.policies, type, QStringLiteral("7.0"));
    }
}

void use(const SelvarineRestApi_4_1_0_preconnectionInfo &info)
{
    info.isTypeRDP();
    info.isTypeRDS();
    info.isTypeZOLT();
    info.isTypeTerminal();
    info.isProviderTypeAllowed();
}

template <typename T> void use(const T &)
{
}

template <typename T> void parse(const QByteArray &body)
{
    T record;
    if (!record.fromText(body)) {
        FUZZ_CHECK(record == T());
        return;
    }
    use(record);
    const QByteArray text = record.toText(false);
    T again;
    FUZZ_CHECK(again.fromText(text));
    FUZZ_CHECK(again == record);
}

using Parser = void (*)(const QByteArray &);

const Parser parsers[] = {
    parse<SelvarineRestApi_2_0_0_discover_api>,
    parse<SLVNAPI_discover_info_response>,
    parse<SelvarineRestApi_2_0_0_client>,
    parse<SelvarineRestApi_component_info_response>,
    parse<SelvarineRestApi_4_0_0_connectionInfo>,
    parse<SelvarineRestApi_4_1_0_preconnectionInfo>,
    parse<SelvarineRestApi_2_0_0_selvarine_enable_response>,
    parse<SelvarineRestApi_2_0_0_ticket_scrambler>,
    parse<SelvarineRestApi_2_0_0_error_response>,
    parse<SelvarineRestApi_4_0_0_error>,
    parse<SLVNAPI_enable_async_response>,
    parse<SelvarineRestApi_2_0_0_auth_login_response>,
    parse<SLVNAPI_login_response_need_2fa>,
    parse<SLVNAPI_machine_state_response>,
    parse<SelvarineRestApi_5_1_0_pkinit_login_response>,
    parse<SelvarineRestApi_5_1_0_pkinit_finalize_response>,
    parse<SLVNAPI_reconnect_response>,
    parse<SelvarineRestApi_3_3_selvarine_auth_list_response>,
    parse<SelvarineRestApi_4_3_1_auth_settings>,
    // the workplace list of brokers from 4.3 on, and the older one
    parse<SelvarineRestApi_4_3_serviceList_response>,
    parse<SelvarineRestApi_2_0_0_connection_response>,
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    const size_t count = sizeof(parsers) / sizeof(parsers[0]);
    const size_t chosen = static_cast<uint8_t>(data[0] - 'A') % count;
    parsers[chosen](Fuzz::bytes(data + 1, size - 1));
    return 0;
}
