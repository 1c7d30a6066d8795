#pragma once

#include <memory>

#include <QLineEdit>

// The path field above the panes (F6, Ctrl+L): shows the folder on view, and
// opens a folder typed into it, with the folders of the disk as completions.
// A path that is no folder is reported and stays in the field to be mended.
class UIPathBar final : public QLineEdit {
    Q_OBJECT
    Q_DISABLE_COPY(UIPathBar)

public:
    explicit UIPathBar(QWidget* parent = nullptr);
    ~UIPathBar() override;

    // The folder on view; the text follows unless the person is typing.
    void showFolder(const QString& path);
    QString shownFolder() const;
    // Focuses the field with its text selected, ready for typing.
    void takeFocus();

signals:
    // Enter on an existing folder: its clean absolute path.
    void folderChosen(const QString& path);
    // Enter on anything else: what to tell the person.
    void folderRefused(const QString& message);

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};
