#pragma once

// Answers modal message boxes from a test, with one of their buttons.

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QString>
#include <QTimer>

struct BoxAnswer {
    // Once: only the next box; Every: every box until destroyed.
    enum Mode { Every, Once };

    QString title; // of the last box answered
    QString text;
    int seen = 0;
    QTimer timer;

    explicit BoxAnswer(QMessageBox::StandardButton button, Mode mode = Every)
    {
        timer.setInterval(10);
        QObject::connect(&timer, &QTimer::timeout, &timer, [this, button, mode] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!box || !box->button(button))
                return;
            ++seen;
            title = box->windowTitle();
            text = box->text();
            if (mode == Once)
                timer.stop();
            box->button(button)->click();
        });
        timer.start();
    }
};
