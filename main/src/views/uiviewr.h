#pragma once

#include <memory>

#include <QWidget>

class TreeViewFileBrowse;
class TreeViewSymLink;
class UITreemap;

// The right pane: the file list, the link list and the treemap, one visible
// at a time.
class UIViewR final : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY(UIViewR)

public:
    explicit UIViewR(QWidget* parent = nullptr);
    ~UIViewR() override;

    TreeViewFileBrowse* fileList() const;
    TreeViewSymLink* linkList() const;
    UITreemap* treemap() const;

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};
