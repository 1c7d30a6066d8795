#pragma once

#include <QPushButton>

// A push button drawn flat that shows its frame only while hovered.
class OrvFlatPushButton : public QPushButton {
    Q_OBJECT
    Q_DISABLE_COPY(OrvFlatPushButton)

public:
    explicit OrvFlatPushButton(QWidget* parent = nullptr);

    // Flat again, e.g. after a menu opened from the button has closed.
    void resetFlat();

protected:
    bool event(QEvent* e) override;
};
