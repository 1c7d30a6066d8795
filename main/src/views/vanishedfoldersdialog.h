#pragma once

#include <QDialog>

#include "filedb/historybaseline.h"

class QTreeWidget;

// "削除されたフォルダ": the folders directly in the shown folder that the
// baseline held and the newest analysis did not find, with the size they had
// when last measured.
class VanishedFoldersDialog final : public QDialog {
    Q_OBJECT
    Q_DISABLE_COPY(VanishedFoldersDialog)

public:
    VanishedFoldersDialog(QWidget* parent, const QString& folder, const QVector<VanishedFolder>& folders);

    // Reads the history and shows the dialog (not modal; deleted on close).
    static VanishedFoldersDialog* open(
        QWidget* parent, const QString& folder, const BaselineChoice& choice, SizeBasis basis);

    QTreeWidget* list() const { return m_list; }

private:
    QTreeWidget* m_list = nullptr;
};
