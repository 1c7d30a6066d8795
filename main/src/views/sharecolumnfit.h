#pragma once

#include <QObject>

class QTreeView;

// Keeps a list's share column within the room the other columns leave: when
// the list is narrowed, the column gives way (down to its header's minimum)
// before the list has to be scrolled sideways; when it widens again, the
// column comes back up to the width it was given. Owned by the list.
class ShareColumnFit final : public QObject {
public:
    ShareColumnFit(QTreeView* list, int column);

    // Fits the column to the list's width now.
    void fit();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QTreeView* m_list;
    int m_column;
    // The width the column had before it gave way (the user's or the default).
    int m_wanted = -1;
    bool m_fitting = false;
};
