#pragma once

#include <QAction>

class QFileInfo;
class QWidget;
struct PaneContext;

// "フォルダ容量を計算" on a folder row of the file list's context menu. The
// same question-and-start as the toolbar's command on the folder tree.
class ActionCalcFolder : public QAction {
public:
    ActionCalcFolder(QWidget* view, const PaneContext& context);

    // The folder-size command for one folder: a link or a running analysis is
    // refused first, then the user is asked, then the analysis starts.
    // parent: the owner of the question box; context: where refusals are said.
    static void askAndAnalyse(QWidget* parent, const PaneContext& context, const QString& path, const QFileInfo& info);
};
