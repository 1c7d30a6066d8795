#pragma once

#include <QAction>

class QWidget;
struct PaneContext;

// "完全に削除" (Shift+Delete): deletes the tree's first selected entry for
// good after asking, a folder with everything below it; the totals above it
// follow as after a move to the trash.
class ActionDeletePermanently final : public QAction {
public:
    // Null when there is no row to delete or the row is a drive root.
    static ActionDeletePermanently* create(QWidget* view, const PaneContext& context);

private:
    ActionDeletePermanently(QWidget* view, const PaneContext& context);
};
