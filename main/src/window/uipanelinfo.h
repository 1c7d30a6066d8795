#pragma once

#include <memory>

#include <QDialog>

// The About panel: program name, version and the About text with the
// libraries the program uses.
class UIPanelInfo final : public QDialog {
    Q_OBJECT
    Q_DISABLE_COPY(UIPanelInfo)

public:
    explicit UIPanelInfo(QWidget* parent = nullptr);
    ~UIPanelInfo() override;

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};
