#pragma once

#include <memory>

#include <QComboBox>

#include "filedb/historybaseline.h"
#include "views/panecontext.h"

class QToolBar;

// The toolbar's "比較:" choice: what the "増減" column and the treemap by
// growth compare with. 前回 (the default), 1 日前, 1 週間前, 1 か月前, or one of
// the times the shown folder's tree was analysed. The baseline is read from
// the drive's history file on a worker when the shown folder, the choice or
// the history changes, and handed to ChangeColumn.
class ComparisonBox final : public QComboBox {
    Q_OBJECT
    Q_DISABLE_COPY(ComparisonBox)

public:
    // context: the bus that says which folder is shown, the settings.
    explicit ComparisonBox(const PaneContext& context, QWidget* parent = nullptr);
    ~ComparisonBox() override;

    // Puts "比較:", the box, "削除されたフォルダを表示" and "増減で色分け" on the
    // toolbar; gives the box.
    static ComparisonBox* addTo(QToolBar* bar, const PaneContext& context);

    BaselineChoice choice() const;
    // The folder the baseline is for (the one last selected).
    QString folder() const;
    // True while a baseline is being read.
    bool isLoading() const;
    // Shows the folders that went since the baseline, with their last size.
    void showVanished();

signals:
    // A baseline has been read and handed to ChangeColumn.
    void signal_loaded();

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};
