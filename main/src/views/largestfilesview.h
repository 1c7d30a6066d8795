#pragma once

#include <memory>
#include <optional>

#include <QString>
#include <QWidget>

class ContextMenu;
class LargestFilesModel;
class QTreeView;
struct PaneContext;

// The right pane's "大きいファイル" mode: the largest files an analysis kept
// of the tree that holds the selected folder, those below the folder, from
// the stored lists (FileDB::analysedTreeFor), with the usual context menu.
// Files gone or changed since the analysis are greyed once a check on a
// worker has looked at the disk. Also the lower list of the kinds view,
// there limited to one kind.
class LargestFilesView final : public QWidget {
public:
    explicit LargestFilesView(QWidget* parent = nullptr);
    ~LargestFilesView() override;

    // GUI thread, once: follows the bus's folder and the stored lists.
    void attach(const PaneContext& context);
    // Shows the files below folder (now when visible, else when shown).
    void showFolder(const QString& folder);
    QString folder() const;
    // Only files of this kind (extension as KindTotals groups it, "" for
    // none); nullopt: all of them.
    void setKind(const std::optional<QString>& extension);
    // Whether the pane offers "フォルダ容量を計算" itself when nothing is
    // stored (the kinds view says so above it instead).
    void setOffersAnalysis(bool offers);

    // The line above the list ("解析 2026/12/16 の上位 1,000 件から 37 件").
    QString headerText() const;
    QTreeView* list() const;
    LargestFilesModel* model() const;
    // Reads the stored list again now.
    void reload();
    // A row's context menu, filled, not shown (the right click shows it).
    ContextMenu* menuFor(int row);
    // True while the disk is being looked at for the rows shown.
    bool isChecking() const;

protected:
    void showEvent(QShowEvent* event) override;

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};
