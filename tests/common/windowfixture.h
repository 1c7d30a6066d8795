#pragma once

// A whole main window in a fresh working folder, built but not started: the
// panes take registrations and their signals reach the test's spies.

#include <memory>

#include <QCoreApplication>
#include <QSignalSpy>

#include "app/config.h"
#include "filedb/filedb.h"
#include "testutil.h"
#include "items/itemfileinfo.h"
#include "items/itemr.h"
#include "views/orvtreewidget.h"
#include "views/treeviewfilebrowse.h"
#include "views/uiviewl.h"
#include "window/uimainwindow.h"

struct WindowFixture {
    testutil::WorkDir work;
    std::unique_ptr<UIMainWindow> window;
    UIViewL* view = nullptr;
    OrvTreeWidget* tree = nullptr;

    WindowFixture()
    {
        Config::instance().reset();
        Config::instance().load();
        QSignalSpy loaded(FileDB::instance(), &FileDB::signal_completeFileLoad);
        window = std::make_unique<UIMainWindow>();
        view = window->uiViewL();
        tree = view->treeWidget();
        // The cache load's message would otherwise overwrite the status
        // texts the tests look for.
        if (loaded.isEmpty())
            loaded.wait(10000);
        QCoreApplication::processEvents();
    }
};

// What a person reads off a running window.
namespace windowtest {
// A main window made with the settings' defaults, started, shown at width x
// height, once the cache load has ended; null when the load did not end.
inline std::unique_ptr<UIMainWindow> startedWindow(int width, int height)
{
    Config::instance().reset();
    QSignalSpy loaded(FileDB::instance(), &FileDB::signal_completeFileLoad);
    auto window = std::make_unique<UIMainWindow>();
    window->start();
    window->resize(width, height);
    window->show();
    if (loaded.isEmpty() && !loaded.wait(10000))
        return nullptr;
    return window;
}

// The folder selected in the folder tree ("" when none).
inline QString treePath(UIMainWindow& window)
{
    auto* current = dynamic_cast<ItemFileInfo*>(window.uiViewL()->treeWidget()->currentItem());
    return current ? current->fullPath : QString();
}

// The size text of the visible file-list row of that name.
inline QString sizeShown(TreeViewFileBrowse* list, const QString& name)
{
    for (int i = 0; i < list->rowCount(); ++i) {
        const ItemR* row = list->rowAt(i);
        if (row->text(0) == name)
            return row->text(3);
    }
    return QStringLiteral("(no row)");
}
} // namespace windowtest
