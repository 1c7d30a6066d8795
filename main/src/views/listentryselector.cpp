/*
 * Makes a row current once the file list has it, by polling the list and not by waiting for a
 * signal. select() tries at once and starts the timer only when that attempt settles nothing; each
 * tick then repeats tryNow() until it returns true, and the selector deletes itself.
 */
#include "listentryselector.h"

#include "items/itemr.h"
#include "views/filelist/filelistmodel.h"
#include "views/treeviewfilebrowse.h"

namespace {
// Looked at every 50 ms for at most 20 seconds (a slow disk's listing).
constexpr int interval = 50;
constexpr int maxTries = 400;

// Cuts at the last slash: "/a/b" gives "/a", while "/a" (slash at 0) and a name without a slash
// (-1) both give "/".
QString folderOf(const QString& path)
{
    const int slash = path.lastIndexOf(QLatin1Char('/'));
    return slash <= 0 ? QStringLiteral("/") : path.left(slash);
}
} // namespace

ListEntrySelector* ListEntrySelector::select(TreeViewFileBrowse* list, const QString& path)
{
    for (ListEntrySelector* earlier : list->findChildren<ListEntrySelector*>(QString(), Qt::FindDirectChildrenOnly))
        earlier->deleteLater();
    auto* selector = new ListEntrySelector(list, path);
    if (selector->tryNow()) {
        selector->deleteLater();
        return selector;
    }
    selector->m_timer.start();
    return selector;
}

ListEntrySelector::ListEntrySelector(TreeViewFileBrowse* list, const QString& path)
    : QObject(list)
    , m_list(list)
    , m_path(path)
    , m_folder(folderOf(path))
{
    m_timer.setInterval(interval);
    connect(&m_timer, &QTimer::timeout, this, [this] {
        if (tryNow()) {
            m_timer.stop();
            deleteLater();
        }
    });
}

bool ListEntrySelector::tryNow()
{
    // The try is counted only while the folder still matches, as the left test ends the expression
    // first.
    if (m_list->currentPath() != m_folder || ++m_tries > maxTries)
        return true;
    ItemR* row = m_list->folderItem(m_path);
    if (row && m_list->isShown(row)) {
        m_list->setCurrentRow(row);
        m_list->scrollTo(m_list->listModel()->indexOf(row));
        return true;
    }
    // The first two looks never take a quiet list for a finished one, so a listing has about 100
    // ms to begin.
    return !m_list->isReceivingRows() && m_tries > 2;
}
