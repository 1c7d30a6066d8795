/*
 * Sets one column of a tree view to the smaller of its wanted width and the room left by the other
 * visible columns. A viewport resize reaches fit() through the event filter, and the header's
 * sectionResized signal keeps the wanted width current.
 */
#include "sharecolumnfit.h"

#include <algorithm>

#include <QEvent>
#include <QHeaderView>
#include <QTreeView>

ShareColumnFit::ShareColumnFit(QTreeView* list, int column)
    : QObject(list)
    , m_list(list)
    , m_column(column)
{
    list->viewport()->installEventFilter(this);
    // A width the user gives the column is the one it comes back to.
    connect(list->header(), &QHeaderView::sectionResized, this, [this](int section, int, int size) {
        // resizeSection() in fit() emits this signal before it returns; without the flag, a
        // squeezed width would be stored as the wanted one.
        if (!m_fitting && section == m_column)
            m_wanted = size;
    });
}

void ShareColumnFit::fit()
{
    QHeaderView* header = m_list->header();
    if (header->isSectionHidden(m_column))
        return;
    // A last column that stretches takes what is left: it needs only its title.
    const int last = header->logicalIndex(header->count() - 1);
    if (m_wanted < 0)
        m_wanted = header->sectionSize(m_column);
    int others = 0;
    for (int i = 0; i < header->count(); ++i) {
        if (i == m_column || header->isSectionHidden(i))
            continue;
        others += i == last && header->stretchLastSection() ? header->sectionSizeHint(i) : header->sectionSize(i);
    }
    const int room = m_list->viewport()->width() - others;
    // Wanted 120 with others at 300: a viewport of 380 leaves 80, one of 500 allows 120 again. The
    // minimum holds even when room is negative.
    const int width = std::max(header->minimumSectionSize(), std::min(m_wanted, room));
    if (width == header->sectionSize(m_column))
        return;
    m_fitting = true;
    header->resizeSection(m_column, width);
    m_fitting = false;
}

bool ShareColumnFit::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::Resize && watched == m_list->viewport())
        fit();
    return QObject::eventFilter(watched, event);
}
