#pragma once

#include <memory>

#include <QDialog>

#include "filedb/historybaseline.h"

class QLabel;
class QTreeWidget;

// "削除されたフォルダ": the folders directly in the shown folder that the
// baseline held and the newest analysis did not find, with the size they had
// when last measured. The history is read on a worker: the dialog says
// "読み込み中…" until the list arrives, and may be closed before.
class VanishedFoldersDialog final : public QDialog {
    Q_OBJECT
    Q_DISABLE_COPY(VanishedFoldersDialog)

public:
    // Empty, "読み込み中…" until showFolders.
    VanishedFoldersDialog(QWidget* parent, const QString& folder);
    VanishedFoldersDialog(QWidget* parent, const QString& folder, const QVector<VanishedFolder>& folders);
    ~VanishedFoldersDialog() override;

    // Reads the history on a worker and shows the dialog at once (not
    // modal; deleted on close).
    static VanishedFoldersDialog* open(
        QWidget* parent, const QString& folder, const BaselineChoice& choice, SizeBasis basis);

    void showFolders(const QVector<VanishedFolder>& folders);
    bool isLoading() const;
    QTreeWidget* list() const { return m_list; }
    QString labelText() const;
    // Reads of the history still running, dialogs closed or not (for tests).
    static int readsRunning();

signals:
    // The list has arrived.
    void signal_loaded();

private:
    struct Impl;
    std::unique_ptr<Impl> d;
    QTreeWidget* m_list = nullptr;
};
