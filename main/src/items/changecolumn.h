#pragma once

#include <memory>

#include <QColor>
#include <QObject>
#include <QString>

#include "filedb/historybaseline.h"

// The file list's "増減" column: each folder row's change since the baseline
// chosen in the toolbar ("比較:"). The baseline is read from the drive's
// history on a worker and put here whole; a row then finds its change with
// one lookup, when it is drawn or sorted, so a new baseline costs the list
// no pass over its rows.
class ChangeColumn final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY(ChangeColumn)

public:
    ChangeColumn() = default;
    static ChangeColumn* instance();

    // The baseline now compared with (any thread); never null.
    static std::shared_ptr<const HistoryBaseline> baseline();
    // The same with the count of baselines set (generation) it belongs to, read together.
    static std::shared_ptr<const HistoryBaseline> baseline(quint64* generation);
    // GUI thread: a new baseline; signal_baselineChanged follows.
    static void setBaseline(std::shared_ptr<const HistoryBaseline> baseline);
    // Counts the baselines set: a row's remembered change is stale when the
    // count has moved on.
    static quint64 generation();

    // The change of a folder whose figures now are length and allocated (-1
    // unknown), in basis, against the current baseline.
    static FolderChange changeOf(const QString& path, qint64 length, qint64 allocated, SizeBasis basis);

    // "+1.2 GB", "−300 MB", "0 B", "新規"; empty when unknown.
    static QString text(const FolderChange& change);
    // The text's colour: one for growth, another for shrinking; invalid for
    // none (the list's own).
    static QColor colour(const FolderChange& change);
    // "2026/12/09 17:23 からの増減 (当時 8.1 GB)"; for a new folder
    // "2026/12/09 17:23 のあとにできたフォルダ".
    static QString toolTip(const FolderChange& change);
    // The order of the column: signed bytes, unknown below everything.
    static qint64 sortKey(const FolderChange& change);
    static QColor growthColour();
    static QColor shrinkColour();

    // The treemap's colours by growth ("増減で色分け"): on or off (GUI thread).
    static bool treemapByChange();
    static void setTreemapByChange(bool on);

signals:
    void signal_baselineChanged();
    void signal_treemapModeChanged();
};
