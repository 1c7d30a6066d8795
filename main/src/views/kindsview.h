#pragma once

#include <memory>

#include <QString>
#include <QWidget>

class KindsModel;
class LargestFilesView;
class QTreeView;
struct PaneContext;

// The right pane's "種類別" mode: the totals per kind of the selected
// analysed folder with a share bar, the largest first; a chosen kind lists
// its largest files below and stands out in the treemap (the bus's
// signal_highlightKind). A folder inside an analysed tree has no kinds of
// its own: the view says so and offers to analyse it.
class KindsView final : public QWidget {
public:
    explicit KindsView(QWidget* parent = nullptr);
    ~KindsView() override;

    // GUI thread, once: follows the bus's folder and the stored lists.
    void attach(const PaneContext& context);
    void showFolder(const QString& folder);
    QString folder() const;

    // The line above the kinds.
    QString headerText() const;
    // Whether "フォルダ容量を計算" is offered (nothing stored for the folder).
    bool offersAnalysis() const;
    QTreeView* list() const;
    KindsModel* model() const;
    // The largest files of the chosen kind.
    LargestFilesView* files() const;
    // Chooses a kind's row (false when the folder has no such kind).
    bool selectKind(const QString& extension);
    // The chosen kind, null when none.
    QString selectedKind() const;
    void reload();

protected:
    void showEvent(QShowEvent* event) override;

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};
