/*
 * Turns each line given to logText() into a top-level row of the registered view, by way of
 * signal_addLog.
 */
#include "orvlogview.h"

#include <QPointer>

namespace {
// Goes null by itself when the view is deleted.
QPointer<OrvLogView> registeredView;
}

OrvLogView::OrvLogView(QWidget* parent)
    : QTreeWidget(parent)
{
    // A queued connection can carry ELogType only once the type is registered.
    qRegisterMetaType<ELogType>("ELogType");
    connect(this, &OrvLogView::signal_addLog, this,
        [this](const QString& text, ELogType) { addTopLevelItem(new QTreeWidgetItem(QStringList(text))); });
    connect(this, &OrvLogView::signal_clearLog, this, &QTreeWidget::clear);
}

OrvLogView* OrvLogView::registered()
{
    return registeredView.data();
}

void OrvLogView::setRegistered(OrvLogView* view)
{
    registeredView = view;
}

void logText(const QString& text)
{
    if (OrvLogView* view = OrvLogView::registered())
        emit view->signal_addLog(text, ELogType_Info);
}
