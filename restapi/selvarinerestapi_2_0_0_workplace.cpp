/*
 * States which keys of the workplace records a broker may leave out. The strings repeat the
 * Q_PROPERTY names by hand and the compiler does not check them, so renaming a property means
 * editing its list as well.
 */
#include "selvarinerestapi_2_0_0_workplace.h"

QStringList SelvarineRestApi_2_0_0_transport::optionalProperties() const
{
    return {QStringLiteral("type")};
}

QStringList SelvarineRestApi_2_0_0_group::optionalProperties() const
{
    // Leaves "priority", "id" and "name" required.
    return {QStringLiteral("img_url"), QStringLiteral("comments"), QStringLiteral("img_id")};
}

QStringList SelvarineRestApi_2_0_0_workplace::optionalProperties() const
{
    // Only "name", "group" and "id" are missing from this list and therefore required; the order
    // of the entries differs from the declarations.
    return {QStringLiteral("maintenance"),
            QStringLiteral("comments"),
            QStringLiteral("img_url"),
            QStringLiteral("to_be_replaced_text"),
            QStringLiteral("in_use"),
            QStringLiteral("transports"),
            QStringLiteral("to_be_replaced"),
            QStringLiteral("help_url"),
            QStringLiteral("img_id"),
            QStringLiteral("autorun"),
            QStringLiteral("published_name"),
            QStringLiteral("viewer_connected"),
            QStringLiteral("allowed_show_pool"),
            QStringLiteral("text_error"),
            QStringLiteral("workplace_restart_allowed"),
            QStringLiteral("api_version")};
}
