#pragma once

#include <memory>

#include <QWidget>

class KindsView;
class LargestFilesView;
class TreeViewFileBrowse;
class TreeViewSymLink;
class UITreemap;
struct PaneContext;

// The right pane: the file list, the link list and the treemap, one visible
// at a time.
class UIViewR final : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY(UIViewR)

public:
    explicit UIViewR(QWidget* parent = nullptr);
    ~UIViewR() override;

    // Takes what the window hands its panes and passes it on to the three
    // views (GUI thread, once, right after construction).
    void attach(const PaneContext& context);

    TreeViewFileBrowse* fileList() const;
    TreeViewSymLink* linkList() const;
    UITreemap* treemap() const;
    LargestFilesView* largestFiles() const;
    KindsView* kinds() const;

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};
