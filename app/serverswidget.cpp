/*
 * Builds the page as a bare QWidget, without contents.
 */
#include "serverswidget.h"

ServersWidget::ServersWidget(QWidget *parent)
    : QWidget(parent)
{
}

ServersWidget::~ServersWidget() = default;
