#pragma once

#include <memory>

#include <QWidget>

class TreeViewFileBrowse;
class TreeViewSymLink;

// The right pane: the file list and the link list, one visible at a time.
class UIViewR final : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY(UIViewR)

public:
    explicit UIViewR(QWidget* parent = nullptr);
    ~UIViewR() override;

    TreeViewFileBrowse* fileList() const;
    TreeViewSymLink* linkList() const;

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};
