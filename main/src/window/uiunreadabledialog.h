#pragma once

#include <memory>

#include <QDialog>
#include <QVector>

#include "filedb/filedb.h"

class QPlainTextEdit;
class QPushButton;

// "読み取れないフォルダ": the folders the last analysis could not read, or
// only in part, one a line with why, for reading and copying.
class UIUnreadableDialog final : public QDialog {
    Q_OBJECT
    Q_DISABLE_COPY(UIUnreadableDialog)

public:
    explicit UIUnreadableDialog(const QVector<UnreadableFolder>& folders, QWidget* parent = nullptr);
    ~UIUnreadableDialog() override;

    // The list as shown and copied: "path<TAB>reason" a line, control
    // characters in a path written as \xNN so that each stays on its line.
    static QString listText(const QVector<UnreadableFolder>& folders);
    QPlainTextEdit* listView() const;
    QPushButton* copyButton() const;

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};
